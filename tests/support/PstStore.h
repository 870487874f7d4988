#pragma once
// A store for the converter tests: an in-memory database with the standard nodes, one
// calendar folder and a message source that makes message nodes in it, and the read
// side: a fresh message on a reopened database, its named properties by (set, lid).
#include "pst/PSTConversionContext.h"
#include "pstcore/memory_database.h"
#include "pstcore/store_setup.h"

#include <memory>
#include <string>
#include <vector>

namespace menvara::test {

struct PstStore {
    std::shared_ptr<pstcore::memory_database> db = pstcore::memory_database::create();
    pstcore::node_id folderId = 0;
    std::vector<pstcore::node_id> made;  // message nodes, in the order made

    PstStore();
    std::shared_ptr<pstcore::folder_object> Folder(const std::shared_ptr<pstcore::memory_database>& from);
    // A new message node in the folder, as the file's owner makes it.
    std::shared_ptr<pstcore::message> NewMessage();
    // A context whose clock and random source are pinned and whose message source is NewMessage.
    std::unique_ptr<PSTConversionContext> MakeContext();
};

// A message read back from a reopened database.
struct ReadBack {
    std::shared_ptr<pstcore::memory_database> db;
    std::shared_ptr<pstcore::message> message;
    std::shared_ptr<pstcore::name_id_map> names;

    ReadBack(const std::shared_ptr<pstcore::memory_database>& reopened, pstcore::node_id id);
    bool Has(uint32_t tag);
    uint32_t Long(uint32_t tag);
    int64_t Time(uint32_t tag);  // seconds since 1970
    std::wstring String(uint32_t tag);
    std::vector<uint8_t> Bytes(uint32_t tag);
    // The tag of the named property with that type; 0 when the map lacks the name.
    uint32_t Named(const pstcore::guid& set, uint32_t lid, uint16_t type);
    uint32_t NamedString(const pstcore::guid& set, const std::wstring& name, uint16_t type);
    std::vector<std::wstring> Strings(uint32_t tag);
};

// The message an attachment holds: the node named by its PidTagAttachDataObject; empty
// when the value is not 8 bytes long.
std::shared_ptr<pstcore::message> EmbeddedMessageOf(pstcore::property_bag& attachment);

// The leading fields of an AppointmentRecurrencePattern blob, up to its exception count.
struct RecurrenceFields {
    uint16_t recurFrequency = 0, patternType = 0;
    uint32_t period = 0, endType = 0, occurrenceCount = 0;
    std::vector<uint32_t> deleted, modified;
    uint32_t startDate = 0, endDate = 0, startTimeOffset = 0, endTimeOffset = 0;
    uint16_t exceptionCount = 0;
    bool complete = false;  // every field was there
};
RecurrenceFields ReadRecurrenceFields(const std::vector<uint8_t>& blob);

}  // namespace menvara::test
