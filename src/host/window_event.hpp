#pragma once
// What the window-event hook sees of a window and of the event that reached it.
#include <string>
#include <string_view>

namespace host {

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, ScaleFactorChanged };

// A window as the window-event hook sees it.
class WindowEventTarget {
public:
    virtual ~WindowEventTarget() = default;
    virtual std::string_view label() const = 0;
    // The asset path of the page the window shows ("/index.html"), or "" when it shows none of
    // the program's own.
    virtual std::string page_path() const = 0;
    // Only meaningful for CloseRequested: the window stays open.
    virtual void prevent_close() = 0;
    virtual void hide() = 0;
};

}  // namespace host
