// Commands for XDV files made by the writer in the XDV tests.
#pragma once

#include "layout/xdv/xdv.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qs::testing {

// The command of opcode code with these operands.
inline XdvCommand op(std::uint8_t code, std::vector<std::int64_t> values = {})
{
    XdvCommand c;
    c.opcode = code;
    c.handler = xdvOpcodes()[code].handler;
    c.values = std::move(values);
    if (c.handler == XdvHandler::font)
        c.fontnum = c.values.empty() ? xdvOpcodes()[code].number : static_cast<std::int32_t>(c.values[0]);
    return c;
}

// A native font's definition: number num, the font file path, 10 pt.
inline XdvCommand nativeFont(std::int32_t num, const std::string& path)
{
    XdvCommand c = op(252, {num, 10 * 65536, 0});
    c.fontnum = num;
    c.font.native = true;
    c.font.name = path;
    return c;
}

} // namespace qs::testing
