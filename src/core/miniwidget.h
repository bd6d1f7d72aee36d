// The description of a small settings dialog: mini widgets bound to settings
// by widget id, in nested lists whose orientation alternates with depth (the
// top level stacks downwards, a nested list lays its members side by side).
// The writing-system rules describe their dialogs with these in headless runs
// as well; the dialog itself (ui/minidialog.h) exists only in the desktop
// program.
#pragma once

#include "core/value.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qs {

class ViewModel;
struct ScriptDialogItem;

class MiniWidget {
public:
    MiniWidget(std::string modelid, std::optional<std::string> label, std::optional<std::string> tip = std::nullopt)
        : modelid(std::move(modelid)), label(std::move(label)), tip(std::move(tip))
    {
    }
    virtual ~MiniWidget() = default;

    // The view's value of the setting; an id without a widget is read from
    // the view's store without a complaint.
    Value get_model_val(const ViewModel& view) const;
    // Stores a value through the view; an id without a widget is kept in the
    // view's store without a complaint.
    void set_model_val(ViewModel& view, const Value& v) const;
    // The kind of toolkit widget this describes ("check" for a check button).
    virtual std::string kind() const = 0;

    std::string modelid;
    std::optional<std::string> label;
    std::optional<std::string> tip;
    // The toolkit widget once the description is added to a dialog (an
    // opaque handle; null before, and replaced by every dialog built).
    void* widget = nullptr;
};

// A check button bound to a boolean setting.
class MiniCheckButton : public MiniWidget {
public:
    using MiniWidget::MiniWidget;
    std::string kind() const override { return "check"; }
};

// One element of a description: a mini widget or a nested list.
struct MiniItem;
using MiniList = std::vector<MiniItem>;
struct MiniItem {
    std::variant<std::shared_ptr<MiniWidget>, MiniList> v;
    MiniItem(std::shared_ptr<MiniWidget> w) : v(std::move(w)) {}
    MiniItem(MiniList l) : v(std::move(l)) {}
};

// The check buttons of a writing system's settings dialog, one below the
// other.
MiniList miniListOf(const std::vector<ScriptDialogItem>& items);

} // namespace qs
