/*
 * Finds the rules object for a script code through a lookup function registered at run time, and
 * supplies the neutral answers of the generic base. Without a registered lookup, or when it gives
 * null, callers get one shared generic object.
 */
#include "services/book/scriptsnippet.h"

#include "inkstave/text.h"
#include "services/utils.h"
#include "services/viewapi.h"

#include <mutex>
#include <shared_mutex>

namespace qs {

SettingIsOn settingsOf(ViewApi& view)
{
    // The returned function keeps a reference to the view, so it must not outlive it.
    return [&view](std::string_view wid) {
        const auto v = view.get(std::string(wid));
        return v && strtobool(*v);
    };
}

ChangeList ScriptSnippet::regexes(const SettingIsOn&) const
{
    return {};
}

std::string ScriptSnippet::tex(const SettingIsOn&) const
{
    return {};
}

bool ScriptSnippet::isSyllableBreaking(const SettingIsOn&) const
{
    return false;
}

const std::vector<ScriptDialogItem>& ScriptSnippet::dialogstruct() const
{
    static const std::vector<ScriptDialogItem> none;
    return none;
}

namespace {

std::shared_mutex lookupMutex;
std::function<const ScriptSnippet*(std::string_view)>& lookupFn()
{
    static std::function<const ScriptSnippet*(std::string_view)> fn;
    return fn;
}

const ScriptSnippet* find(std::string_view code)
{
    // The lock is held while the lookup runs, so a lookup must not register another one. The
    // object found is used after the lock is released and has to live on.
    std::shared_lock lock(lookupMutex);
    const auto& fn = lookupFn();
    return fn ? fn(inkstave::asciiLower(code)) : nullptr;
}

} // namespace

const ScriptSnippet& scriptSnippetFor(std::string_view code)
{
    static const ScriptSnippet generic;
    const ScriptSnippet* s = find(code);
    return s ? *s : generic;
}

bool hasScriptSnippet(std::string_view code)
{
    return find(code) != nullptr;
}

void setScriptSnippetLookup(std::function<const ScriptSnippet*(std::string_view code)> lookup)
{
    std::unique_lock lock(lookupMutex);
    lookupFn() = std::move(lookup);
}

} // namespace qs
