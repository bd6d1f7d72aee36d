/*
 * Keeps the one registered list maker in a function-local static, empty until set.
 */
#include "core/adjlists.h"

namespace qs {

namespace {
AdjListMaker& maker()
{
    static AdjListMaker m;
    return m;
}
} // namespace

void setAdjListMaker(AdjListMaker m)
{
    maker() = std::move(m);
}

const AdjListMaker& adjListMaker()
{
    return maker();
}

} // namespace qs
