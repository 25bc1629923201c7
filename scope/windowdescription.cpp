/*
 * Describes the trigger panel as eight controls. Each control gives a label, a kind (check, choice
 * or number), its row and width, its range or decimals, and a pair of lambdas. The get lambda
 * reads a value out of TriggerSettings as a double, and set writes one back. Choice lists come
 * from functions. Units change at this boundary: position is shown in percent and holdoff in
 * milliseconds.
 */
#include "windowdescription.h"

#include "cardfacts.h"

#include <algorithm>
#include <cmath>

namespace scope {

namespace {

std::vector<std::string> channelChoices()
{
    std::vector<std::string> names;
    // There is one name per card input channel, so a choice's index is the card channel number.
    for (int k = 0; k < device::cardfacts::inputChannels; ++k)
        names.push_back("CH" + std::to_string(k));
    return names;
}

template<std::size_t N>
std::vector<std::string> listed(const std::string_view (&names)[N])
{
    // Copies a fixed array of text views into owned strings for a choice list.
    return std::vector<std::string>(std::begin(names), std::end(names));
}

/// A choice's index from a control's value; -1 for none.
int index(double value)
{
    // Rounds to the nearest index; NaN or infinity gives -1.
    return std::isfinite(value) ? static_cast<int>(std::lround(value)) : -1;
}

} // namespace

// Each set turns back what its get gives. Slope index 1 is Falling and any other index is Rising.
// Mode indexes clamp to Auto..Single. Position shows round(position × 100), so 0.125 shows as 13.
// A holdoff of 2.5 ms is 0.0025 s. Channel stores index() as it is, -1 included.
const std::array<TriggerControl, 8> triggerControls{{
    {.label = texts::triggerOn, .kind = ControlKind::Check, .row = 0, .width = 70,
     .get = [](const TriggerSettings &s) { return s.enabled ? 1.0 : 0.0; },
     .set = [](TriggerSettings &s, double on) { s.enabled = on != 0; }},
    {.label = texts::triggerChannel, .kind = ControlKind::Choice, .row = 0, .width = 64, .choices = channelChoices,
     .get = [](const TriggerSettings &s) { return double(s.channel); },
     .set = [](TriggerSettings &s, double k) { s.channel = index(k); }},
    {.label = texts::triggerLevel, .kind = ControlKind::Number, .row = 0, .width = 70, .readingsRange = true,
     .decimals = 1, .step = 100,
     .get = [](const TriggerSettings &s) { return s.levelMillivolts; },
     .set = [](TriggerSettings &s, double mV) { s.levelMillivolts = mV; }},
    {.label = texts::slope, .kind = ControlKind::Choice, .row = 0, .width = 76,
     .choices = [] { return listed(texts::slopes); },
     .get = [](const TriggerSettings &s) { return s.slope == Slope::Falling ? 1.0 : 0.0; },
     .set = [](TriggerSettings &s, double i) { s.slope = index(i) == 1 ? Slope::Falling : Slope::Rising; }},
    {.label = texts::mode, .kind = ControlKind::Choice, .row = 0, .width = 76,
     .choices = [] { return listed(texts::modes); },
     .get = [](const TriggerSettings &s) { return double(static_cast<int>(s.mode)); },
     .set = [](TriggerSettings &s, double i) { s.mode = TriggerMode(std::clamp(index(i), 0, 2)); }},
    {.label = texts::hysteresis, .kind = ControlKind::Number, .row = 1, .width = 60, .low = 0, .high = 20'000,
     .decimals = 1, .step = 10,
     .get = [](const TriggerSettings &s) { return s.hysteresisMillivolts; },
     .set = [](TriggerSettings &s, double mV) { s.hysteresisMillivolts = mV; }},
    // In percent of the sweep and in milliseconds, as people set them.
    {.label = texts::position, .kind = ControlKind::Number, .row = 1, .width = 44, .low = 0, .high = 100,
     .get = [](const TriggerSettings &s) { return std::round(s.position * 100); },
     .set = [](TriggerSettings &s, double percent) { s.position = percent / 100; }},
    {.label = texts::holdoff, .kind = ControlKind::Number, .row = 1, .width = 60, .low = 0, .high = 10'000,
     .decimals = 1,
     .get = [](const TriggerSettings &s) { return s.holdoffSeconds * 1000; },
     .set = [](TriggerSettings &s, double ms) { s.holdoffSeconds = ms / 1000; }},
}};

} // namespace scope
