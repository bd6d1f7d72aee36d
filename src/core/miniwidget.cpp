/*
 * Carries values between a mini widget and the view's setting of the same id, and turns a script's
 * dialog items into a flat list of check buttons.
 */
#include "core/miniwidget.h"

#include "core/view.h"
#include "services/book/scriptsnippet.h"

namespace qs {

Value MiniWidget::get_model_val(const ViewModel& view) const
{
    return view.get(modelid, Value(), -1);
}

void MiniWidget::set_model_val(ViewModel& view, const Value& v) const
{
    view.set(modelid, v, -1, /*skipmissing=*/true);
}

MiniList miniListOf(const std::vector<ScriptDialogItem>& items)
{
    MiniList out;
    // An empty label or tip becomes no value, so that it is not taken for a text.
    for (const auto& it : items)
        out.emplace_back(std::make_shared<MiniCheckButton>(
            it.wid, it.label.empty() ? std::nullopt : std::optional<std::string>(it.label),
            it.tip.empty() ? std::nullopt : std::optional<std::string>(it.tip)));
    return out;
}

} // namespace qs
