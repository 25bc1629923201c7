// The scope window described once for every front end: its texts, the
// trigger's controls and the context menu's items, from which each front end
// builds its widgets and menus.
#pragma once

#include "commands.h"
#include "trigger.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace scope {

/// The scope window's texts, the same on every platform.
namespace texts {
inline constexpr std::string_view title = "Scope";
/// The table's accessible name and the first part of its description.
inline constexpr std::string_view tableName = "Scope";
inline constexpr std::string_view tableDescription =
    "Min, max, mean and RMS in mV of each shown channel over the span on screen";
inline constexpr std::string_view noSamples =
    "No samples yet: the scope shows what the continuous acquisition (AD连续) takes.";
inline constexpr std::string_view noChannel = "No channel shown: right-click to choose channels.";
inline constexpr std::string_view waiting = "Waiting for trigger";
inline constexpr std::string_view freeRunning = "No trigger: drawn untriggered (Auto)";
inline constexpr std::string_view stopped = "Single sweep taken: R re-arms";
inline constexpr std::string_view triggered = "Triggered";
inline constexpr std::string_view noEvents = "no event";

// The trigger's controls: each one's visible label, also its accessible name.
inline constexpr std::string_view triggerOn = "Trigger";
inline constexpr std::string_view triggerChannel = "Trigger channel";
inline constexpr std::string_view triggerLevel = "Trigger level (mV)";
inline constexpr std::string_view slope = "Slope";
inline constexpr std::string_view mode = "Mode";
inline constexpr std::string_view hysteresis = "Hysteresis (mV)";
inline constexpr std::string_view position = "Position (%)";
inline constexpr std::string_view holdoff = "Holdoff (ms)";
inline constexpr std::string_view slopes[] = {"Rising", "Falling"};
inline constexpr std::string_view modes[] = {"Auto", "Normal", "Single"};
} // namespace texts

/// What a trigger control is.
enum class ControlKind {
    Check,      ///< a check box: 1 or 0
    Choice,     ///< a drop-down list: the index of its choice
    Number,     ///< a box a number is typed or stepped in, in its label's unit
};

/// One of the trigger's controls, as every front end builds it: its value is
/// a number, turned to and from the settings by get and set.
struct TriggerControl
{
    std::string_view label;             ///< beside it (a check box's own text), and its accessible name
    ControlKind kind;
    int row;                            ///< the strip's row it is on, 0 or 1, after those before it
    int width;                          ///< where the platform does not size it: pixels at 96 dpi
    /// A choice's items, in index order.
    std::vector<std::string> (*choices)() = nullptr;
    double low = 0;                     ///< a number's range, in the label's unit, unless readingsRange
    double high = 0;
    bool readingsRange = false;         ///< the range is the readings' (Scope::levelBottom to levelTop)
    int decimals = 0;                   ///< a number's digits after the point
    double step = 1;                    ///< a number's step up or down
    double (*get)(const TriggerSettings &) = nullptr;
    void (*set)(TriggerSettings &, double) = nullptr;
};

/// The trigger's controls, in the strip's order (also the keyboard's).
extern const std::array<TriggerControl, 8> triggerControls;

/// What choosing an item of the context menu does.
struct MenuChoice
{
    enum class Kind {
        None,       ///< nothing: a separator or a submenu
        Command,    ///< runs command
        Channel,    ///< shows or hides channel
        ShowAll,    ///< shows every channel
    };
    Kind kind = Kind::None;
    Command command = Command::ZoomIn;
    int channel = -1;                   ///< the channel's index in the scan
};

/// An item of the context menu, as every front end builds it.
struct MenuItem
{
    std::string caption;                ///< '&' marks the mnemonic; empty for a separator
    MenuChoice choice;
    std::vector<KeyChord> keys;         ///< the first is shown beside the caption
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    std::vector<MenuItem> items;        ///< a submenu's items; empty for any other item
};

} // namespace scope
