/*
 * Looks up the commands table by command or by key, names key chords for menus, and turns wheel
 * notches into a zoom factor.
 */
#include "commands.h"

#include <cmath>

namespace scope {

const CommandRow &commandRow(Command command)
{
    for (const CommandRow &row : commands) {
        if (row.command == command)
            return row;
    }
    return commands.front();
}

std::optional<Command> commandForKey(KeyChord chord)
{
    for (const CommandRow &row : commands) {
        for (const std::optional<KeyChord> &key : row.keys) {
            if (key && *key == chord)
                return row.command;
        }
    }
    return std::nullopt;
}

std::string keyText(KeyChord chord)
{
    // Indexed by Key's value, so this list must stay in the enum's order.
    static constexpr std::string_view names[] = {"+", "-", "Up", "Down", "Left", "Right", "Home",
                                                 "End", "0", "C", "N", "P", "R", "S"};
    std::string text = chord.control ? "Ctrl+" : "";
    text += names[static_cast<int>(chord.key)];
    return text;
}

double wheelFactor(double notches)
{
    // zoomStep raised to the notches: two notches up give 0.25 of the width, one down gives 2.
    return std::pow(zoomStep, notches);
}

} // namespace scope
