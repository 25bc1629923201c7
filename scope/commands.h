#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace scope {

/// What the user can ask of the scope window, by key, menu or mouse.
enum class Command {
    ZoomIn,         ///< the span shrinks by zoomStep about its middle
    ZoomOut,        ///< and grows by as much
    Earlier,        ///< the span moves by panStep of its width
    Later,
    Start,          ///< the span's left edge to the first scan
    Newest,         ///< the span's right edge to the newest scan, following it
    FitAll,         ///< every scan taken
    PreviousEvent,  ///< the trigger's event before the one at the trigger position
    NextEvent,      ///< and the one after it
    Rearm,          ///< a Single trigger waits for its next sweep
    CopyPicture,
    SavePicture,
};

/// A key, named the same on every platform; letters and digits as on the key.
enum class Key {
    Plus,       ///< '+' (either plus key, and '=' below it)
    Minus,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Digit0,
    C,
    N,
    P,
    R,
    S,
};

/// A key with or without Ctrl; Shift is not told apart.
struct KeyChord
{
    Key key;
    bool control = false;

    friend bool operator==(const KeyChord &, const KeyChord &) = default;
};

/// One command as both front ends offer it.
struct CommandRow
{
    Command command;
    std::string_view caption;           ///< the menu's text; '&' marks the mnemonic
    std::array<std::optional<KeyChord>, 2> keys;  ///< the first is shown in menus
    bool withoutSamples;                ///< works before any sample is taken
    bool needsTrigger = false;          ///< works only with the trigger on
};

/// Every command, in the context menu's order.
inline constexpr std::array<CommandRow, 12> commands{{
    {Command::ZoomIn, "Zoom &in", {KeyChord{Key::Plus}, KeyChord{Key::Up}}, false},
    {Command::ZoomOut, "Zoom &out", {KeyChord{Key::Minus}, KeyChord{Key::Down}}, false},
    {Command::Earlier, "&Earlier", {KeyChord{Key::Left}, std::nullopt}, false},
    {Command::Later, "&Later", {KeyChord{Key::Right}, std::nullopt}, false},
    {Command::Start, "&Start", {KeyChord{Key::Home}, std::nullopt}, false},
    {Command::Newest, "&Newest", {KeyChord{Key::End}, std::nullopt}, false},
    {Command::FitAll, "&Fit all", {KeyChord{Key::Digit0, true}, std::nullopt}, false},
    {Command::PreviousEvent, "Pre&vious event", {KeyChord{Key::P}, std::nullopt}, false, true},
    {Command::NextEvent, "Ne&xt event", {KeyChord{Key::N}, std::nullopt}, false, true},
    {Command::Rearm, "&Re-arm trigger", {KeyChord{Key::R}, std::nullopt}, true, true},
    {Command::CopyPicture, "&Copy picture", {KeyChord{Key::C, true}, std::nullopt}, true},
    {Command::SavePicture, "Save &picture…", {KeyChord{Key::S, true}, std::nullopt}, true},
}};

/// The context menu after the command rows up to and including this one:
/// the channels' submenu, then a separator.
inline constexpr Command channelsMenuAfter = Command::Rearm;
/// The channels' submenu and its last item.
inline constexpr std::string_view channelsCaption = "C&hannels";
inline constexpr std::string_view showAllCaption = "Show &all";

/// The span's width after one zoom in (a key or a wheel notch up), against before.
inline constexpr double zoomStep = 0.5;
/// One pan, in fractions of the span's width.
inline constexpr double panStep = 0.25;

/// The row of command.
const CommandRow &commandRow(Command command);
/// The command a key gives, if any.
std::optional<Command> commandForKey(KeyChord chord);
/// A key as menus show it: "+", "Up", "Ctrl+0".
std::string keyText(KeyChord chord);
/// The span's factor for a turn of the wheel of `notches` (positive: away from the user, zooming in).
double wheelFactor(double notches);

} // namespace scope
