/*
 * Connects a Feed of acquisition records and millivolt readings to a View, a trigger edge search
 * and a live sweep, and turns input into Changes flags that tell the front end what to redraw.
 * tick polls the feed. It rebuilds the view when the first samples arrive, remakes the trigger
 * when the acquisition or rate changes, and steps the live sweep to place the view. Commands,
 * wheel, drag, pointer and menu choices adjust the view and return through changed, which marks
 * the table stale so that the next tick rebuilds its span text. Trigger settings must pass
 * checkTrigger before makeTrigger rebuilds the edge search and its column.
 */
#include "scope.h"

#include "cardfacts.h"
#include "millivolttable.h"
#include "procedures.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scope {

namespace {

/// value with `decimals` digits after the point, whatever the locale.
std::string fixed(double value, int decimals)
{
    // Infinite or NaN values read as "-" instead of reaching to_chars.
    if (!std::isfinite(value))
        return "-";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

} // namespace

Feed feedFrom(procedures::Procedures &procedures, std::function<bool()> running)
{
    Feed feed;
    // Both lambdas hold procedures by reference, so it must outlive the returned Feed.
    feed.acquisition = [&procedures, running = std::move(running)] {
        const procedures::AcquisitionRecord a = procedures.acquisition();
        return Acquisition{a.samples, a.samplesTaken, a.firstChannel, a.lastChannel, a.scansPerSecond, a.number,
                           running()};
    };
    feed.millivolts = [&procedures] {
        const std::int32_t range = procedures.acquisition().rangeCode;
        device::MillivoltTable &shared = procedures.scanMillivolts();
        // The shared scan table is reused when its range code matches the acquisition's; otherwise
        // a table is built from the card for that range.
        if (range == shared.rangeCode())
            return shared.readings(device::cardfacts::converterCodes);
        return device::MillivoltTable(procedures.card(), range).readings(device::cardfacts::converterCodes);
    };
    return feed;
}

Scope::Scope(Feed feed)
    : m_feed(std::move(feed))
{
    // Until the first samples bring readings, the view works on an empty table.
    m_view.emplace(std::vector<double>());
}

Changes Scope::tick()
{
    Changes out;
    const bool hadSamples = hasSamples();
    // Without an acquisition callback, a default Acquisition stands in.
    const Acquisition a = m_feed.acquisition ? m_feed.acquisition() : Acquisition();
    bool remake = false;
    // This happens once: m_haveReadings stays set, so later acquisitions keep the same readings.
    if (!m_haveReadings && a.samples && a.samplesTaken > 0 && m_feed.millivolts) {
        // The readings come with the first samples: the view starts over on
        // them, keeping the channels the user chose.
        std::vector<bool> shown;
        // The shown flags are copied out before emplace replaces the view, then written back into
        // the new one.
        for (int k = 0; k < device::cardfacts::inputChannels; ++k)
            shown.push_back(m_view->channelShown(k));
        m_view.emplace(m_feed.millivolts());
        for (int k = 0; k < device::cardfacts::inputChannels; ++k)
            m_view->setChannelShown(k, shown[static_cast<std::size_t>(k)]);
        m_haveReadings = true;
        // For example, a.number 7 sets m_number to 8, so fresh below is true.
        m_number = a.number + 1;  // taken in as new below
        remake = true;
    }
    const bool fresh = a.number != m_number;
    m_view->update(a);
    if (fresh) {
        // A new acquisition rearms the live trigger and forgets any stepped or live event along
        // with its text.
        m_live.rearm();
        m_shownEvent = -1;
        m_liveEvent = -1;
        m_eventText.clear();
        remake = true;
    }
    // The holdoff is converted to scans at m_rate, so a new rate needs a new edge search.
    remake = remake || a.scansPerSecond != m_rate;
    if (fresh || a.samplesTaken != m_seenSamples || a.running != m_running) {
        out.picture = true;
        m_tableStale = true;
    }
    m_number = a.number;
    m_rate = a.scansPerSecond;
    m_running = a.running;
    m_seenSamples = a.samplesTaken;
    // A remake rebuilds the edge search and its column; otherwise the existing column only takes
    // in the envelope as it now stands.
    if (remake)
        makeTrigger();
    else if (m_edge)
        m_column.update(m_view->envelope());

    // The live trigger: the newest sweep that starts at an event.
    const std::optional<Sweep::State> before = m_sweep;
    // Cleared on every tick, the state stays empty while the trigger is off or the acquisition has
    // stopped, and status then falls back to the event text.
    m_sweep.reset();
    if (m_edge && a.running) {
        View &view = *m_view;
        const double span = view.span();
        const Sweep sweep = m_live.tick(*m_edge, m_settings, view.scans(), span);
        m_sweep = sweep.state;
        // Triggered and Stopped show the sweep from its start, and FreeRunning follows the newest
        // scans.
        switch (sweep.state) {
        case Sweep::State::Triggered:
        case Sweep::State::Stopped:
            view.show(sweep.first, span);
            m_liveEvent = sweep.event;
            break;
        case Sweep::State::Waiting:
            // Normal keeps its last sweep; before any, what is shown stays.
            view.show(sweep.event >= 0 ? sweep.first : view.first(), span);
            m_liveEvent = sweep.event;
            break;
        case Sweep::State::FreeRunning:
            view.end();
            m_liveEvent = -1;
            break;
        }
    }
    // A change of sweep state alters the heading, so both the picture and the table are redone.
    if (m_sweep != before) {
        out.picture = true;
        m_tableStale = true;
    }
    if (m_tableStale) {
        m_tableStale = false;
        out.table = true;
        m_tableSpan = hasSamples() ? spanText() : "no samples";
    }
    // The first samples bring the card's readings, and the level's range with them.
    out.controls = hasSamples() != hadSamples;
    return out;
}

Changes Scope::changed()
{
    // Every view change goes through here, so the next tick rebuilds the table's span text.
    m_tableStale = true;
    Changes out;
    out.picture = true;
    return out;
}

bool Scope::canRun(Command command) const
{
    const CommandRow &row = commandRow(command);
    // Commands whose row is not marked withoutSamples are refused until samples exist.
    if (!row.withoutSamples && !hasSamples())
        return false;
    switch (command) {
    case Command::PreviousEvent:
    case Command::NextEvent:
        // Stepping between events needs an edge search and a stopped acquisition.
        return m_edge.has_value() && !m_running;
    case Command::Rearm:
        return m_settings.enabled;
    default:
        return true;
    }
}

Changes Scope::run(Command command)
{
    if (!canRun(command))
        return {};
    View &view = *m_view;
    switch (command) {
    case Command::ZoomIn: view.zoom(zoomStep); break;
    case Command::ZoomOut: view.zoom(1 / zoomStep); break;
    case Command::Earlier: view.pan(-panStep); break;
    case Command::Later: view.pan(panStep); break;
    case Command::Start: view.home(); break;
    case Command::Newest: view.end(); break;
    case Command::FitAll: view.fitAll(); break;
    case Command::NextEvent:
    case Command::PreviousEvent: {
        // From the scan at the trigger position, the one after it or before
        // it; from the event shown last while the view stays on it, which
        // near either end of the buffer cannot sit at the trigger position.
        auto at = static_cast<std::int64_t>(std::llround(view.first() + m_settings.position * view.span()));
        // The view is still where showEvent left it, so the last event is stepped from, not the
        // trigger position.
        if (m_shownEvent >= 0 && view.first() == m_shownFirst && view.span() == m_shownSpan)
            at = m_shownEvent;
        // The next search starts one scan past at, so the event at at itself is not found again.
        const std::optional<std::int64_t> event = command == Command::NextEvent
            ? m_edge->next(at + 1, view.scans())
            : m_edge->previous(at);
        if (!event) {
            m_eventText = command == Command::NextEvent ? "no event after " : "no event before ";
            // The failure names at's time in seconds, or 0 when the rate is unknown.
            m_eventText += fixed(view.scansPerSecond() > 0 ? static_cast<double>(at) / view.scansPerSecond() : 0, 6);
            m_eventText += " s";
            return changed();
        }
        showEvent(*event);
        break;
    }
    case Command::Rearm:
        m_live.rearm();
        break;
    case Command::CopyPicture:
    case Command::SavePicture:
        // Copying and saving change nothing here.
        return {};
    }
    return changed();
}

void Scope::showEvent(std::int64_t event)
{
    View &view = *m_view;
    // Places the event at the trigger position within the same span; event 5000 with span 1000 and
    // position 0.25 gives first 4750.
    view.show(static_cast<double>(event) - m_settings.position * view.span(), view.span());
    m_shownEvent = event;
    m_shownFirst = view.first();
    m_shownSpan = view.span();
    const std::int64_t scans = view.scans();
    // The total is counted again only after makeTrigger reset it to -1 or when the number of scans
    // has changed.
    if (m_eventCount < 0 || m_countedScans != scans) {
        m_eventCount = m_edge->count();
        m_countedScans = scans;
    }
    // count(event) plus one gives the shown event's index in the "event i of n" text.
    const std::int64_t index = m_edge->count(event) + 1;
    m_eventText = "event " + std::to_string(index) + " of " + std::to_string(m_eventCount) + " at "
        + fixed(view.scansPerSecond() > 0 ? static_cast<double>(event) / view.scansPerSecond() : 0, 6) + " s";
}

Changes Scope::wheel(double notches, double anchor)
{
    // No samples, a zero notch count or a non-finite notch count leave the view as it is.
    if (!hasSamples() || notches == 0 || !std::isfinite(notches))
        return {};
    m_view->zoom(wheelFactor(notches), anchor);
    return changed();
}

Changes Scope::wheelAt(double notches, double x, const Layout &layout)
{
    const Box plot = layout.plot();
    // The anchor is x as a fraction of the plot's width, clamped to 0..1; a plot at left 100 and
    // 400 wide with x 300 gives 0.5.
    return wheel(notches, std::clamp((x - plot.left) / plot.width(), 0.0, 1.0));
}

Changes Scope::drag(double pixels, int columns)
{
    if (!hasSamples() || pixels == 0)
        return {};
    m_view->drag(pixels, columns);
    return changed();
}

Changes Scope::setChannelShown(int k, bool shown)
{
    m_view->setChannelShown(k, shown);
    return changed();
}

Changes Scope::showAllChannels()
{
    for (int k = 0; k < device::cardfacts::inputChannels; ++k)
        m_view->setChannelShown(k, true);
    return changed();
}

std::vector<MenuItem> Scope::contextMenu() const
{
    std::vector<MenuItem> menu;
    for (const CommandRow &row : commands) {
        MenuItem &item = menu.emplace_back();
        item.caption = row.caption;
        item.choice = {.kind = MenuChoice::Kind::Command, .command = row.command};
        for (const std::optional<KeyChord> &key : row.keys) {
            if (key)
                item.keys.push_back(*key);
        }
        item.enabled = canRun(row.command);
        // After the row named by channelsMenuAfter comes a channels submenu, with a checkable item
        // per channel, an empty item and a show-all item, and then an empty item in the main menu.
        if (row.command != channelsMenuAfter)
            continue;
        MenuItem &channels = menu.emplace_back();
        channels.caption = channelsCaption;
        channels.enabled = hasSamples();
        for (int k = 0; k < m_view->channelCount(); ++k) {
            MenuItem &channel = channels.items.emplace_back();
            channel.caption = m_view->channelName(k);
            channel.choice = {.kind = MenuChoice::Kind::Channel, .channel = k};
            channel.checkable = true;
            channel.checked = m_view->channelShown(k);
        }
        channels.items.emplace_back();
        MenuItem &all = channels.items.emplace_back();
        all.caption = showAllCaption;
        all.choice.kind = MenuChoice::Kind::ShowAll;
        menu.emplace_back();
    }
    return menu;
}

Changes Scope::choose(const MenuChoice &choice, bool checked)
{
    switch (choice.kind) {
    case MenuChoice::Kind::Command: return run(choice.command);
    case MenuChoice::Kind::Channel: return setChannelShown(choice.channel, checked);
    case MenuChoice::Kind::ShowAll: return showAllChannels();
    case MenuChoice::Kind::None: break;
    }
    return {};
}

Changes Scope::pointerMoved(int x, int y, const Layout &layout)
{
    // Moved is true when the pointer has just come in or its position differs.
    const bool moved = !m_pointer.in || x != m_pointer.x || y != m_pointer.y;
    m_pointer = {true, x, y};
    Changes out;
    // While m_dragX is set, horizontal movement drags the view by the pixel difference and m_dragX
    // follows the pointer.
    if (m_dragX && x != *m_dragX) {
        const int dragged = x - *m_dragX;
        m_dragX = x;
        out = drag(dragged, layout.plot().width());
    } else {
        out.picture = moved;
    }
    // The readout is redone whenever the picture is.
    out.readout = out.picture;
    return out;
}

Changes Scope::pointerLeft()
{
    m_pointer.in = false;
    Changes out;
    out.picture = true;
    out.readout = true;
    return out;
}

Readout Scope::pointerReadout(const Layout &layout) const
{
    const Box plot = layout.plot();
    if (!hasSamples() || !m_pointer.in || !plot.contains(m_pointer.x, m_pointer.y))
        return {};
    // Plus 0.5 reads at the middle of the pointer's pixel column.
    return m_view->readout(m_pointer.x - plot.left + 0.5, plot.width());
}

std::string Scope::controlText(const TriggerControl &control) const
{
    return fixed(controlValue(control), control.decimals);
}

std::pair<double, double> Scope::controlRange(const TriggerControl &control) const
{
    // Controls marked readingsRange take their bounds from the trigger level's range.
    if (control.readingsRange)
        return {levelBottom(), levelTop()};
    return {control.low, control.high};
}

Changes Scope::setControl(const TriggerControl &control, double value, bool final)
{
    TriggerSettings settings = m_settings;
    control.set(settings, value);
    Changes out;
    // A refused value redraws the controls only when final, so they show the setting that still
    // holds; an accepted one redraws the picture.
    if (setTrigger(settings)) {
        out.controls = final;
        out.refused = final;
    } else {
        out.picture = true;
    }
    return out;
}

Changes Scope::setControlText(const TriggerControl &control, std::string_view text, bool final)
{
    // from_chars takes no surrounding whitespace, so spaces are trimmed first.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        // Half typed, it waits; left so, the control says again what holds.
        Changes out;
        out.controls = final;
        return out;
    }
    return setControl(control, value, final);
}

double Scope::levelBottom() const
{
    // Before readings arrive, the card's scan bounds limit the level.
    return m_haveReadings ? m_view->bottomMillivolts() : device::cardfacts::scanBottomMillivolts;
}

double Scope::levelTop() const
{
    return m_haveReadings ? m_view->topMillivolts() : device::cardfacts::scanTopMillivolts;
}

std::optional<std::string> Scope::setTrigger(const TriggerSettings &settings)
{
    // A refusal message is returned as is, and the current settings stay.
    if (std::optional<std::string> refused = checkTrigger(settings, levelBottom(), levelTop()))
        return refused;
    // Equal settings change nothing and do not rearm.
    if (settings == m_settings)
        return std::nullopt;
    const bool wasOn = m_settings.enabled;
    m_settings = settings;
    m_live.rearm();
    m_shownEvent = -1;
    m_liveEvent = -1;
    m_eventText.clear();
    makeTrigger();
    // Turned off while it runs: the view follows the newest scans again.
    if (wasOn && !settings.enabled && m_running)
        m_view->end();
    m_tableStale = true;
    return std::nullopt;
}

void Scope::makeTrigger()
{
    // The edge search stays empty when the trigger is off, before readings, with an empty table,
    // or when the trigger channel is not scanned.
    m_edge.reset();
    m_eventCount = -1;
    m_countedScans = -1;
    if (!m_settings.enabled || !m_haveReadings || m_view->millivoltTable().empty())
        return;
    // For example, firstChannel 4 and trigger channel 6 give index 2.
    const int index = m_settings.channel - m_view->firstChannel();
    if (index < 0 || index >= m_view->channelCount())
        return;
    // Holdoff in scans: 0.01 s at 1000 scans per second gives 10.
    const auto holdoff = static_cast<std::int64_t>(std::llround(m_settings.holdoffSeconds * m_rate));
    m_edge.emplace(m_view->envelope(), index, m_view->millivoltTable(), m_settings.levelMillivolts,
                   m_settings.slope, m_settings.hysteresisMillivolts, holdoff);
    // The column is made again only for another channel or acquisition, not for a new level.
    if (m_column.channel() != index || m_columnAcquisition != m_number) {
        m_column.reset(index);
        m_columnAcquisition = m_number;
    }
    m_column.update(m_view->envelope());
    m_edge->setColumn(&m_column);
}

TriggerMarks Scope::triggerMarks(const Layout &layout) const
{
    TriggerMarks marks;
    if (!m_settings.enabled || !hasSamples())
        return marks;
    const View &view = *m_view;
    const std::vector<int> shown = view.shownChannels();
    const int index = m_settings.channel - view.firstChannel();
    // The level row is marked only when the trigger channel has a shown lane, at its index among
    // the shown channels.
    const auto found = std::find(shown.begin(), shown.end(), index);
    if (found != shown.end()) {
        marks.lane = static_cast<int>(found - shown.begin());
        const Box area = Layout::traceArea(layout.lane(marks.lane, static_cast<int>(shown.size())));
        marks.levelRow = static_cast<int>(std::lround(view.laneY(m_settings.levelMillivolts, area.top, area.height())));
    }
    // While running the live event is marked, and once stopped the stepped one.
    const std::int64_t event = m_running ? m_liveEvent : m_shownEvent;
    if (event >= 0) {
        const int columns = layout.plot().width();
        // Plus 0.5 marks the middle of the event's scan; a column outside the plot leaves no mark.
        const auto x = static_cast<int>(std::floor(view.columnX(static_cast<double>(event) + 0.5, columns)));
        if (x >= 0 && x < columns)
            marks.column = x;
    }
    return marks;
}

std::string Scope::spanText() const
{
    const View &view = *m_view;
    std::string text = fixed(view.firstSeconds(), 4);
    text += " s to ";
    text += fixed(view.lastSeconds(), 4);
    text += " s";
    if (view.running())
        text += view.follow() == View::Follow::None ? ", acquisition running" : ", live";
    return text;
}

std::string Scope::status() const
{
    // Sweep states are reported only while the trigger is on and the acquisition runs; otherwise
    // the last event text is.
    if (m_settings.enabled && m_running) {
        if (!m_edge)
            return m_haveReadings ? "CH" + std::to_string(m_settings.channel) + " is not scanned: no trigger" : "";
        if (!m_sweep)
            return "";
        switch (*m_sweep) {
        case Sweep::State::Triggered: return std::string(texts::triggered);
        case Sweep::State::Waiting: return std::string(texts::waiting);
        case Sweep::State::FreeRunning: return std::string(texts::freeRunning);
        case Sweep::State::Stopped: return std::string(texts::stopped);
        }
    }
    return m_eventText;
}

std::string Scope::heading() const
{
    if (!hasSamples())
        return std::string(texts::noSamples);
    if (m_view->shownChannels().empty())
        return std::string(texts::noChannel);
    const View &view = *m_view;
    std::string text = fixed(view.firstSeconds(), 4);
    text += " s to ";
    text += fixed(view.lastSeconds(), 4);
    text += " s of ";
    // The whole length divides the scans by the rate, floored at 1 so that an unknown rate cannot
    // divide by zero.
    text += fixed(static_cast<double>(view.scans()) / std::max(1.0, view.scansPerSecond()), 4);
    text += " s";
    if (view.running())
        text += view.follow() == View::Follow::None ? ", acquisition running" : ", live";
    const std::string state = status();
    if (!state.empty()) {
        text += "; ";
        text += state;
    }
    return text;
}

std::string Scope::tableText() const
{
    std::string text = m_view->tableText();
    const std::string state = status();
    if (!state.empty()) {
        // The trigger state is added as a tab-separated row after the view's table.
        text += "Trigger\t";
        text += state;
        text += '\n';
    }
    return text;
}

std::string Scope::tableDescription(const Readout &underPointer) const
{
    std::string text(texts::tableDescription);
    text += ": ";
    // The span comes from the tick that last found the table stale, not from the view as it is
    // now.
    text += m_tableSpan;
    if (underPointer.valid) {
        text += "; under the pointer: ";
        text += View::readoutText(underPointer, *m_view);
    }
    return text;
}

} // namespace scope
