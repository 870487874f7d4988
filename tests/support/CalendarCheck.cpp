/*
 * Reads iCalendar text with libical and reports plain strings, so that tests can judge calendars
 * by an independent parser. One entry point gathers the zone ids a calendar uses and lists those
 * libical cannot resolve; the other runs the recurrence rule of each event and formats the starts.
 * Both own the parsed tree, copy what they need out of it and free it before they return.
 */
#include "tests/support/CalendarCheck.h"

#include <libical/ical.h>

#include <cstdio>
#include <set>

namespace menvara::test {

namespace {

// Recurses through components nested in the calendar, such as alarms in events. libical keeps the
// position of a walk inside the component being walked, so the inner call, which walks the child,
// does not disturb the loop here. Zone definitions are skipped, because they are not users of a
// zone.
void CollectTzids(icalcomponent* component, std::set<std::string>& tzids) {
    for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
        for (icalparameter* q = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); q;
             q = icalproperty_get_next_parameter(p, ICAL_TZID_PARAMETER)) {
            if (const char* id = icalparameter_get_tzid(q)) tzids.insert(id);
        }
    }
    for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT) CollectTzids(c, tzids);
    }
}

// The set makes a zone used by many properties count once and gives the missing ids in sorted
// order.
void CheckCalendar(icalcomponent* calendar, std::vector<std::string>& missing) {
    std::set<std::string> tzids;
    CollectTzids(calendar, tzids);
    for (const std::string& id : tzids)
        if (!icalcomponent_get_timezone(calendar, id.c_str())) missing.push_back(id);
}

}  // namespace

std::vector<std::string> ZonesWithoutDefinition(const std::string& icsText) {
    std::vector<std::string> missing;
    icalcomponent* root = icalparser_parse_string(icsText.c_str());
    if (!root) return {"no calendar"};
    size_t calendars = 0;
    // Text with several calendars comes back from libical under a wrapping root, so a root of
    // another kind is searched for calendars among its children.
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
        ++calendars;
        CheckCalendar(root, missing);
    } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
             c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
            ++calendars;
            CheckCalendar(c, missing);
        }
    }
    icalcomponent_free(root);
    // Text can parse and still hold no calendar, for example a lone event; an empty result would
    // then look like success.
    if (calendars == 0) missing.push_back("no calendar");
    return missing;
}

std::vector<ExpandedSeries> ExpandSeriesWithLibical(const std::string& icsText, size_t limit) {
    std::vector<ExpandedSeries> series;
    icalcomponent* root = icalparser_parse_string(icsText.c_str());
    if (!root) return series;
    // Looks at direct children of the root only, so the text should hold a single calendar.
    for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
        icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (!rule) continue;
        ExpandedSeries entry;
        if (const char* summary = icalcomponent_get_summary(event)) entry.summary = summary;
        const icaltimetype start = icalcomponent_get_dtstart(event);
        icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rule), start);
        // The limit is what ends a rule without COUNT or UNTIL. If libical gives no iterator, the
        // series is still listed, with no starts.
        while (it && entry.starts.size() < limit) {
            const icaltimetype t = icalrecur_iterator_next(it);
            // A null time is how the iterator says that the rule has run out.
            if (icaltime_is_null_time(t)) break;
            char text[32];
            if (t.is_date)
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
            else
                std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
            entry.starts.push_back(text);
        }
        if (it) icalrecur_iterator_free(it);
        series.push_back(std::move(entry));
    }
    icalcomponent_free(root);
    return series;
}

}  // namespace menvara::test
