/*
 * Makes message nodes in an in-memory PST database and reads them back after a converter has
 * filled them. The context from MakeContext asks PstStore for each new message, and the ids
 * collect in made. ReadBack opens such an id on a reopened database; named properties first go
 * through Named or NamedString, which give the tag that the typed getters take.
 */
#include "tests/support/PstStore.h"

#include "common/StringUtilities.h"

namespace menvara::test {

using namespace pstcore;

PstStore::PstStore() {
    create_standard_nodes(*db);
    folderId = create_folder(*db, nid_root_folder, L"Calendar");
}

std::shared_ptr<folder_object> PstStore::Folder(const std::shared_ptr<memory_database>& from) {
    auto root = std::make_shared<folder_object>(from, nid_root_folder);
    return std::make_shared<folder_object>(from, folderId, root);
}

std::shared_ptr<message> PstStore::NewMessage() {
    const node_id id = create_message(*db, folderId);
    made.push_back(id);
    return std::make_shared<message>(db->open_node(id), Folder(db));
}

std::unique_ptr<PSTConversionContext> PstStore::MakeContext() {
    auto context = std::make_unique<PSTConversionContext>(db);
    // The clock stands still and the random source counts, so two runs give the same values. The
    // counter sits behind a shared_ptr because copies of the callback must share one sequence:
    // 0x0100, 0x0101 and so on.
    context->SetClock([] { return time_t{1615000000}; });
    auto counter = std::make_shared<uint32_t>(0x0100);
    context->SetRandomSource([counter] { return (*counter)++; });
    // The callback holds this, so the PstStore must outlive the context and stay at the same
    // address.
    context->SetMessageSource([this] { return NewMessage(); });
    return context;
}

ReadBack::ReadBack(const std::shared_ptr<memory_database>& reopened, node_id id)
    : db(reopened),
      message(std::make_shared<pstcore::message>(reopened->open_node(id), nullptr)),
      names(std::make_shared<name_id_map>(reopened)) {}

bool ReadBack::Has(uint32_t tag) { return tag != 0 && message->bag().prop_exists(tag); }
uint32_t ReadBack::Long(uint32_t tag) { return message->bag().get_value_4(tag); }
int64_t ReadBack::Time(uint32_t tag) {
    // The stored value counts 100-nanosecond steps from 1601, and the constant is 1970 on that
    // scale: 116444736010000000 leaves 10000000, which is 1 second.
    return (static_cast<int64_t>(message->bag().get_value_8(tag)) - 116444736000000000LL) / 10000000LL;
}
std::wstring ReadBack::String(uint32_t tag) {
    const auto bytes = message->bag().get_value_variable(tag);
    return DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data(), bytes.size());
}
std::vector<uint8_t> ReadBack::Bytes(uint32_t tag) { return message->bag().get_value_variable(tag); }

uint32_t ReadBack::Named(const guid& set, uint32_t lid, uint16_t type) {
    // A lookup that throws becomes 0, which Has answers with false, so a test can pass the result
    // straight on.
    try {
        return make_tag(names->lookup_id_prop(set, lid), type);
    } catch (...) {
        return 0;
    }
}

uint32_t ReadBack::NamedString(const guid& set, const std::wstring& name, uint16_t type) {
    try {
        return make_tag(names->lookup_string_prop(set, name), type);
    } catch (...) {
        return 0;
    }
}

// PT_MV_UNICODE: a count, the offsets, then the strings back to back.
std::vector<std::wstring> ReadBack::Strings(uint32_t tag) {
    const auto bytes = Bytes(tag);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                                     bytes.at(at + 3) << 24);
    };
    std::vector<std::wstring> out;
    const uint32_t count = u32(0);
    // With two strings the offsets lie at bytes 4 and 8: the first string runs from u32(4) to
    // u32(8), the second from u32(8) to the end of the value.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t begin = u32(4 + 4 * i);
        const uint32_t end = i + 1 < count ? u32(8 + 4 * i) : static_cast<uint32_t>(bytes.size());
        out.push_back(DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data() + begin, end - begin));
    }
    return out;
}

std::shared_ptr<message> EmbeddedMessageOf(property_bag& attachment) {
    const auto object = attachment.get_value_variable(0x3701000D);
    if (object.size() != 8) return nullptr;
    // The first four bytes are a little-endian node id, looked up below the attachment's own node;
    // the other four are not used.
    const node_id id = object[0] | object[1] << 8 | object[2] << 16 | static_cast<node_id>(object[3]) << 24;
    return std::make_shared<message>(attachment.get_node()->lookup(id), nullptr);
}

RecurrenceFields ReadRecurrenceFields(const std::vector<uint8_t>& blob) {
    RecurrenceFields f;
    size_t pos = 0;
    bool overrun = false;
    // Reads n bytes, lowest first. Past the end it answers 0, leaves pos alone and sets overrun,
    // which stays set and makes complete false.
    auto take = [&](size_t n) {
        uint32_t v = 0;
        if (pos + n > blob.size()) {
            overrun = true;
            return v;
        }
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(blob[pos + i]) << (8 * i);
        pos += n;
        return v;
    };
    take(4);  // reader and writer version
    f.recurFrequency = static_cast<uint16_t>(take(2));
    f.patternType = static_cast<uint16_t>(take(2));
    take(2);  // calendar type
    take(4);  // first date-time
    f.period = take(4);
    take(4);  // sliding flag
    // The pattern type decides how many bytes follow here; skipping the wrong number would shift
    // each field after it.
    if (f.patternType == 1 || f.patternType == 2 || f.patternType == 4) take(4);
    if (f.patternType == 3) {
        take(4);
        take(4);
    }
    f.endType = take(4);
    f.occurrenceCount = take(4);
    take(4);  // first day of week
    // Overrun ends the loop, so a huge count in a short blob cannot run on. The read that failed
    // still adds a 0 to the list.
    for (uint32_t n = take(4); n > 0 && !overrun; --n) f.deleted.push_back(take(4));
    for (uint32_t n = take(4); n > 0 && !overrun; --n) f.modified.push_back(take(4));
    f.startDate = take(4);
    f.endDate = take(4);
    take(4);  // reader and writer version 2
    take(4);
    f.startTimeOffset = take(4);
    f.endTimeOffset = take(4);
    f.exceptionCount = static_cast<uint16_t>(take(2));
    f.complete = !overrun;
    return f;
}

}  // namespace menvara::test
