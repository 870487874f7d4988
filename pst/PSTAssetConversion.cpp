/*
 * Routes an asset to its converter by its dynamic type and turns the outcome into a status of 0
 * or, for what could not be converted here, 2. An archive appointment fills the one target
 * message. An iCalendar text is first cut into groups, one per appointment; the first group takes
 * the target and each further one asks the context for a new message. Exceptions derived from
 * std::exception end in ConvertPSTAsset, which logs them and returns 2.
 */
#include "pst/PSTAssetConversion.h"

#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "formats/ICSCalendarAssets.h"
#include "olm/OLMAssets.h"
#include "pst/ICSToPSTAppointmentConverter.h"
#include "pst/OLMtoPSTCalendarConverter.h"
#include "pst/PSTAppointment.h"
#include "pst/PSTMailAssetConversion.h"

#include <map>
#include <string_view>

namespace DrovaneMIMEEngineCommon {

namespace {

// UID and RECURRENCE-ID of each VEVENT, in order.
class EventKeys : public ICSParser {
public:
    struct Key {
        std::string uid;
        bool isOverride = false;
    };
    // One entry per VEVENT begun, in text order; the last entry belongs to the event being read.
    // GroupICSEvents pairs entry i with block i, so the order matters.
    std::vector<Key> keys;

    void OnProperty(const ContentLineProperty& line, const std::string& value) override {
        // Only properties directly inside a VEVENT count; those of a component nested in it are
        // passed over. The check for an empty list protects back().
        if (TopComponent() != ICSComponent::VEvent || keys.empty()) return;
        if (EqualsNoCase(line.name, "UID")) keys.back().uid = value;
        else if (EqualsNoCase(line.name, "RECURRENCE-ID")) keys.back().isOverride = true;
    }
    void OnBeginComponent(int32_t component) override {
        if (component == ICSComponent::VEvent) keys.emplace_back();
    }
    void OnEndComponent(int32_t) override {}
    void Reset() override {
        ICSParser::Reset();
        keys.clear();
    }
};

// The VEVENT blocks of the text, each from its BEGIN line to its END line.
std::vector<std::string> EventBlocks(std::string_view text) {
    std::vector<std::string> blocks;
    std::string current;
    bool inside = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // The block keeps its line breaks, while the comparisons use the line without them. For
        // "A\r\n" at position 0, end is 2, whole is all three characters and line becomes "A". A
        // last line without a newline ends at text.size().
        const std::string_view whole = text.substr(pos, std::min(end + 1, text.size()) - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!inside && EqualsNoCase(line, "BEGIN:VEVENT")) inside = true;
        if (inside) current.append(whole);
        if (inside && EqualsNoCase(line, "END:VEVENT")) {
            blocks.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next block
            // collects into it.
            current.clear();
            inside = false;
        }
    }
    return blocks;
}

int ConvertAppointment(PSTConversionContext& context, OLMCalendarAsset& asset, const PSTMessagePtr& target) {
    if (!asset.GetItem()) return 2;
    OLMtoPSTCalendarConverter converter(&context, false);
    const int status = converter.Convert(*asset.GetItem(), target);
    // A failed conversion is returned without a commit.
    if (status == 0) FinishAppointment(target);
    return status;
}

// Each group is converted and committed by itself, so a failing one does not stop those after it.
// The result is 2 as soon as one group fails, even though others were written.
int ConvertEvents(PSTConversionContext& context, ICSCalendarEventAsset& asset, const PSTMessagePtr& target) {
    const std::vector<std::string> groups = GroupICSEvents(asset.GetEventText());
    if (groups.empty()) return 2;
    ICSToPSTAppointmentConverter converter(&context);
    int result = 0;
    size_t lost = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        const PSTMessagePtr message = i == 0 ? target : context.NewMessage();
        // With three groups and no new messages to be had, the first is still converted, lost ends
        // at 2 and the function returns 2.
        if (!message) {
            ++lost;
            continue;
        }
        if (converter.Convert(groups[i], message) != 0) {
            DV_ERROR("Event %zu of the iCalendar item %ls cannot be read; it is not converted.\n", i + 1,
                     asset.GetFileName().c_str());
            result = 2;
            continue;
        }
        FinishAppointment(message);
    }
    if (lost != 0) {
        DV_ERROR("The iCalendar item %ls holds %zu events; %zu of them have no message to go to and are not "
                 "converted.\n",
                 asset.GetFileName().c_str(), groups.size(), lost);
        result = 2;
    }
    return result;
}

}  // namespace

std::vector<std::string> GroupICSEvents(const std::string& text) {
    EventKeys keys;
    if (keys.ParseBytes(text) != 0) return {};
    // From here keys and blocks are used side by side by index, which is why their counts are
    // compared first.
    std::vector<std::string> blocks = EventBlocks(text);
    // The tokenizer and the line scan see the same events in a well-formed text; when
    // they do not, the text goes as one event.
    if (blocks.size() != keys.keys.size()) return blocks.empty() ? std::vector<std::string>{} : std::vector{text};
    std::vector<std::string> groups;
    std::map<std::string, size_t> masters;  // UID -> its group
    // Masters are placed in a first pass, so an override that stands before its master in the text
    // still finds it. A second master with the same UID gets its own group, but overrides go to
    // the first.
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!keys.keys[i].isOverride && !keys.keys[i].uid.empty() && !masters.count(keys.keys[i].uid)) {
            // The size before the push is the index of the group about to be added.
            masters[keys.keys[i].uid] = groups.size();
            groups.push_back(blocks[i]);
        } else if (!keys.keys[i].isOverride) {
            groups.push_back(blocks[i]);
        }
    // Masters A and B followed by an override of A give two groups: A with its override, then B.
    // An empty UID is never in the map, so an override without one forms its own group.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!keys.keys[i].isOverride) continue;
        auto master = masters.find(keys.keys[i].uid);
        if (master != masters.end()) groups[master->second] += blocks[i];
        else groups.push_back(blocks[i]);
    }
    return groups;
}

int ConvertPSTAsset(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target) {
    if (!target) return 2;
    try {
        if (auto* appointment = dynamic_cast<OLMCalendarAsset*>(&asset))
            return ConvertAppointment(context, *appointment, target);
        if (auto* events = dynamic_cast<ICSCalendarEventAsset*>(&asset)) return ConvertEvents(context, *events, target);
        // The returned bool says whether the asset was handled there; the status itself comes back
        // through result.
        if (int result = 2; ConvertMailOrContactAsset(context, asset, target, result)) return result;
    } catch (const std::exception& error) {
        DV_ERROR("Writing %ls to the PST file failed: %s\n", asset.GetFileName().c_str(), error.what());
        return 2;
    }
    return 2;
}

}  // namespace DrovaneMIMEEngineCommon
