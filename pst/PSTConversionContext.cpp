/*
 * Holds the state one PST conversion shares (database, clock, random source, named-property map)
 * and the helpers converters use to write properties and attachments. The setters write to a
 * message; the Copy functions read a value from an item by tag or lid and pass it to the matching
 * setter. Named properties go through the context's map first, which supplies the id for their
 * tag. Both attachment builders create a subnode and a table row under the same node id, then mark
 * the parent as having attachments, and leave the parent's commit to the caller.
 */
#include "pst/PSTConversionContext.h"

#include "common/StringUtilities.h"
#include "engine/PSTConversionHooks.h"
#include "pst/PSTAssetConversion.h"
#include "pst/PSTPropertyTags.h"
#include "pstcore/bytes.h"

#include <chrono>
#include <random>

using DrovaneStringUtilities::WStringToUTF16LEBytes;
using pstcore::make_tag;

PSTConversionContext::PSTConversionContext(pstcore::database database) : m_database(std::move(database)) {
    m_clock = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    // The generator sits behind a shared pointer so that copies of the callable draw from one
    // sequence; with a generator each, copies would repeat the same numbers.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    m_random = [engine] { return static_cast<uint32_t>((*engine)()); };
    // The assets reach the converters through the engine's dispatch function.
    DrovaneMIMEEngineCommon::SetPSTAssetConverter(&DrovaneMIMEEngineCommon::ConvertPSTAsset);
}

pstcore::name_id_map& PSTConversionContext::NameMap() {
    // Built on first use and then kept, so that all named properties of this context get their ids
    // from the same map.
    if (!m_names) m_names = std::make_shared<pstcore::name_id_map>(m_database);
    return *m_names;
}

namespace DrovaneMIMEEngineCommon {

namespace {

constexpr int32_t kAttachByValue = 1;
constexpr int32_t kAttachEmbeddedMessage = 5;
constexpr uint32_t kFlagHasAttachments = 0x10;

// The message's attachment table, made from the file's template when it has none.
std::shared_ptr<pstcore::table> AttachmentTable(pstcore::message& message) {
    std::shared_ptr<pstcore::table> attachments;
    // A missing table is an ordinary case here: the exception is swallowed and the pointer stays
    // null. A table without rows takes the same path as a missing one. The table is fetched again
    // after creation because the earlier pointer does not refer to the new one.
    try {
        attachments = message.get_attachment_table();
    } catch (const pstcore::key_not_found<pstcore::node_id>&) {
    }
    if (!attachments || (*attachments)->size() == 0) {
        message.create_attachment_table();
        attachments = message.get_attachment_table();
    }
    return attachments;
}

// PidTagHasAttachments and the attachment bit of PidTagMessageFlags; a message without
// flags yet starts from 0.
void MarkHasAttachments(pstcore::message& message) {
    message.write_prop(PropTag::HasAttachments, uint8_t{1});
    // The bit is added to the flags already there, so 0x1 becomes 0x11 and the other bits survive.
    uint32_t flags = 0;
    if (message.bag().prop_exists(PropTag::MessageFlags)) flags = message.bag().get_value_4(PropTag::MessageFlags);
    message.write_prop(PropTag::MessageFlags, static_cast<int32_t>(flags | kFlagHasAttachments));
}

}  // namespace

uint16_t GetNamedPropId(PSTConversionContext& context, const pstcore::guid& set, uint32_t lid, bool create) {
    return context.NameMap().get_or_add_id_prop(set, lid, create);
}

uint16_t GetNamedStringPropId(PSTConversionContext& context, const pstcore::guid& set, const std::wstring& name,
                              bool create) {
    return context.NameMap().get_or_add_string_prop(set, name, create);
}

void SetLongProp(const PSTMessage& message, uint32_t tag, int32_t value) { message->write_prop(tag, value); }

void SetShortProp(const PSTMessage& message, uint32_t tag, int16_t value) { message->write_prop(tag, value); }

void SetBoolProp(const PSTMessage& message, uint32_t tag, bool value) {
    message->write_prop(tag, static_cast<uint8_t>(value ? 1 : 0));
}

// An empty string writes nothing, so a value set earlier stays in place.
void SetWStringProp(const PSTMessage& message, uint32_t tag, const std::wstring& value) {
    if (!value.empty()) message->write_prop(tag, value);
}

void SetTimeProp(const PSTMessage& message, uint32_t tag, int64_t seconds) { message->write_prop(tag, seconds); }

void SetBinaryProp(const PSTMessage& message, uint32_t tag, const std::vector<uint8_t>& value) {
    message->write_prop(tag, value);
}

// Passing true for create lets the map add the name at its first use. The id it returns forms the
// upper half of the tag and the type the lower half: id 0x8001 with PT_LONG (3) gives 0x80010003.
void SetNamedLongProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, int32_t value) {
    SetLongProp(message, make_tag(GetNamedPropId(context, set, lid, true), pstcore::PT_LONG), value);
}

void SetNamedBoolProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, bool value) {
    SetBoolProp(message, make_tag(GetNamedPropId(context, set, lid, true), pstcore::PT_BOOLEAN), value);
}

void SetNamedTimeProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                      const pstcore::guid& set, int64_t seconds) {
    SetTimeProp(message, make_tag(GetNamedPropId(context, set, lid, true), pstcore::PT_SYSTIME), seconds);
}

void SetNamedWStringProp(const PSTMessage& message, PSTConversionContext& context, uint16_t lid,
                         const pstcore::guid& set, const std::wstring& value) {
    // SetWStringProp would drop an empty value as well, but only after the lookup had added an
    // unused name to the map.
    if (value.empty()) return;
    SetWStringProp(message, make_tag(GetNamedPropId(context, set, lid, true), pstcore::PT_UNICODE), value);
}

void SetNamedBinaryProp(const PSTMessage& message, PSTConversionContext& context, uint32_t lid,
                        const pstcore::guid& set, const std::vector<uint8_t>& value) {
    SetBinaryProp(message, make_tag(GetNamedPropId(context, set, lid, true), pstcore::PT_BINARY), value);
}

void WriteCategories(const PSTMessage& message, PSTConversionContext& context,
                     const std::vector<std::wstring>& categories) {
    // Returning before the lookup keeps a message without categories from adding the Keywords name
    // to the map.
    if (categories.empty()) return;
    const uint16_t id = GetNamedStringPropId(context, PS_PUBLIC_STRINGS, L"Keywords", true);
    message->write_prop(make_tag(id, pstcore::PT_MV_UNICODE), categories);
}

// Returns whether something was written, so a caller can fall back to another source. An empty
// string counts as missing.
bool CopyWStringProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag) {
    std::wstring value;
    if (!item.GetWString(tag, value) || value.empty()) return false;
    SetWStringProp(message, tag, value);
    return true;
}

bool CopyTimeProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag) {
    time_t value = 0;
    if (!item.GetTime(tag, value)) return false;
    // The item is asked with the tag as passed, but the message gets it with its type replaced by
    // PT_SYSTIME.
    SetTimeProp(message, make_tag(pstcore::tag_id(tag), pstcore::PT_SYSTIME), value);
    return true;
}

bool CopyLongProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag) {
    int value = 0;
    if (!item.GetInt(tag, value)) return false;
    SetLongProp(message, tag, value);
    return true;
}

bool CopyBoolPropOrDefault(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag,
                           bool defaultValue) {
    bool value = defaultValue;
    // The default is assigned again because a failed read may have changed value. Unlike
    // CopyLongProp, this pair writes in either case and so returns true.
    if (!item.GetBool(tag, value)) value = defaultValue;
    SetBoolProp(message, tag, value);
    return true;
}

bool CopyLongPropOrDefault(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t tag,
                           int32_t defaultValue) {
    int value = defaultValue;
    if (!item.GetInt(tag, value)) value = defaultValue;
    SetLongProp(message, tag, value);
    return true;
}

// The lid serves twice: as the key in the item and, together with the set, as the name in the PST
// map. The set plays no part in reading the item. Only the low 16 bits of the lid reach the
// setter.
bool CopyNamedWStringProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                          const pstcore::guid& set, PSTConversionContext& context) {
    std::wstring value;
    if (!item.GetWString(lid, value) || value.empty()) return false;
    SetNamedWStringProp(message, context, static_cast<uint16_t>(lid), set, value);
    return true;
}

// A value missing from the item leaves the property unset instead of writing false, and adds no
// name to the map.
bool CopyNamedBoolProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context) {
    bool value = false;
    if (!item.GetBool(lid, value)) return false;
    SetNamedBoolProp(message, context, lid, set, value);
    return true;
}

bool CopyNamedLongProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context) {
    int value = 0;
    if (!item.GetInt(lid, value)) return false;
    SetNamedLongProp(message, context, lid, set, value);
    return true;
}

bool CopyNamedTimeProp(const IXMLPropertyContainer& item, const PSTMessage& message, uint32_t lid,
                       const pstcore::guid& set, PSTConversionContext& context) {
    time_t value = 0;
    if (!item.GetTime(lid, value)) return false;
    SetNamedTimeProp(message, context, lid, set, value);
    return true;
}

void BuildOneOffEntryId(PSTAddressEntry& entry) {
    const std::vector<uint8_t> id = pstcore::MakeOneOffEntryId(entry.displayName, entry.addressType, entry.emailAddress);
    // The id is appended, so entryId must be empty beforehand if it is to hold just this id; a
    // second call would put two ids in a row.
    entry.entryId.insert(entry.entryId.end(), id.begin(), id.end());
}

// The attachment's properties go to its own property bag, and those for which the attachment table
// has a column are repeated in its row. The bytes themselves go to the bag alone. The message
// pointer must not be null.
void AddAttachmentByValue(pstcore::message* message, const std::wstring& fileName,
                          const std::wstring& contentLocation, const std::wstring& contentId,
                          const std::wstring& longFileName, const std::wstring& displayName,
                          const std::wstring& mimeType, const std::vector<uint8_t>& data,
                          const std::wstring& extension, bool contactPhoto) {
    auto attachments = AttachmentTable(*message);
    pstcore::table_impl& table = *attachments->impl();
    const pstcore::node& messageNode = message->get_node();
    const pstcore::node_id id = messageNode->get_db()->allocate_node_id(pstcore::nid_type_attachment);
    pstcore::node attachment = messageNode->create_subnode(id);
    pstcore::property_bag bag(attachment);

    // A running total for AttachSize: the data, two bytes per string character, one for the photo
    // flag and twelve for the three long values at the end. 100 bytes of data with only the file
    // name "a.txt" give 100 + 10 + 12 = 122.
    uint64_t size = data.size();
    // The row carries the subnode's id, which is what ties the two together.
    const uint64_t row = table.add_row(id);
    auto writeString = [&](uint32_t tag, const std::wstring& value, bool always) {
        if (value.empty() && !always) return;
        bag.write_string_prop(tag, value);
        if (table.column_exists(tag)) table.write_cell(row, tag, WStringToUTF16LEBytes(value));
        size += 2 * value.size();
    };
    auto writeLong = [&](uint32_t tag, uint32_t value) {
        bag.write_inline(tag, value);
        if (table.column_exists(tag)) table.set_cell_value(row, tag, value);
    };
    // The file name is the one string written even when empty; the others are left out.
    writeString(PropTag::AttachFilename, fileName, true);
    writeString(PropTag::AttachContentId, contentId, false);
    writeString(PropTag::AttachContentLocation, contentLocation, false);
    writeString(PropTag::AttachLongFilename, longFileName, false);
    writeString(PropTag::DisplayName, displayName, false);
    writeString(PropTag::AttachMimeTag, mimeType, false);
    writeString(PropTag::AttachExtension, extension, false);
    if (contactPhoto) {
        writeLong(PropTag::AttachmentContactPhoto, 1);
        size += 1;
    }
    writeLong(PropTag::AttachMethod, kAttachByValue);
    // Comes from the number of subnodes the message lists, not from the row number in the
    // attachment table.
    writeLong(PropTag::RenderingPosition, static_cast<uint32_t>(messageNode->subnode_ids().size()));
    size += 12;
    writeLong(PropTag::AttachSize, static_cast<uint32_t>(size));
    // Without data the property is absent rather than empty.
    if (!data.empty()) bag.write_prop_bytes(PropTag::AttachDataBinary, data);
    // Saved once the bag is complete, so that the stored subnode holds all the properties above.
    messageNode->save_subnode(*attachment);
    MarkHasAttachments(*message);
}

// Builds a chain of nodes: parent, attachment, embedded message. The returned message already has
// its basic properties and has been committed once; the caller fills in the rest. The parent
// pointer must not be null.
PSTMessage CreateEmbeddedMessage(PSTConversionContext& context, pstcore::message* parent,
                                 const std::wstring& messageClass, pstcore::node* attachmentOut) {
    auto attachments = AttachmentTable(*parent);
    pstcore::table_impl& table = *attachments->impl();
    const pstcore::node& parentNode = parent->get_node();
    const pstcore::database& db = parentNode->get_db();
    const pstcore::node_id attachmentId = db->allocate_node_id(pstcore::nid_type_attachment);
    pstcore::node attachment = parentNode->create_subnode(attachmentId);
    pstcore::property_bag bag(attachment);
    const uint64_t row = table.add_row(attachmentId);
    bag.write_inline(PropTag::AttachMethod, kAttachEmbeddedMessage);
    table.set_cell_value(row, PropTag::AttachMethod, kAttachEmbeddedMessage);
    bag.write_inline(PropTag::RenderingPosition, 0xFFFFFFFF);
    table.set_cell_value(row, PropTag::RenderingPosition, 0xFFFFFFFF);

    const pstcore::node_id messageId = db->allocate_node_id(pstcore::nid_type_message);
    pstcore::node messageNode = attachment->create_subnode(messageId);
    {
        // The new message starts with a copy of the file's own recipient table node, giving it a
        // table to which recipients can be added.
        pstcore::node recipients = messageNode->create_subnode(pstcore::nid_recipient_table);
        recipients->copy_blocks_from(*db->open_node(pstcore::nid_recipient_table));
        messageNode->save_subnode(*recipients);
    }
    auto embedded = std::make_shared<pstcore::message>(messageNode, nullptr);
    parent->add_embedded_message(attachmentId, embedded);

    // Written directly rather than through SetWStringProp, so an empty class is stored too.
    embedded->write_prop(PropTag::MessageClass, messageClass);
    // Read once, so that creation and modification time are equal.
    const int64_t now = context.Now();
    embedded->write_prop(PropTag::LastModificationTime, now);
    embedded->write_prop(PropTag::CreationTime, now);
    embedded->write_prop(PropTag::MessageFlags, int32_t{0});
    std::vector<uint8_t> searchKey;
    // Eight draws cut to 16 bits each make a key of 16 bytes.
    for (int i = 0; i < 8; ++i) pstcore::append16(searchKey, static_cast<uint16_t>(context.Random()));
    embedded->write_prop(PropTag::SearchKey, searchKey);
    embedded->write_prop(PropTag::MessageSize, int32_t{0});

    // Measured once, before the caller adds content to the returned message. The data object and
    // the attachment size both use this figure.
    const uint32_t embeddedSize = static_cast<uint32_t>(messageNode->size_with_subnodes());
    // The data object: the embedded message's node id and its size.
    std::vector<uint8_t> object;
    // Eight bytes in all, with the node id before the size.
    pstcore::append32(object, messageId);
    pstcore::append32(object, embeddedSize);
    bag.write_prop_bytes(PropTag::AttachDataObject, object);
    attachment->save_subnode(*messageNode);

    MarkHasAttachments(*parent);

    // AttachSize is first written as 0 so that the estimate counts the property itself, then
    // overwritten with the total. An estimate of 300 and an embedded size of 500 store 800 in both
    // the bag and the row.
    bag.write_inline(PropTag::AttachSize, 0);
    const uint32_t attachSize = static_cast<uint32_t>(pstcore::estimate_size(bag) + embeddedSize);
    bag.write_inline(PropTag::AttachSize, attachSize);
    table.set_cell_value(row, PropTag::AttachSize, attachSize);

    // Saved from the inside out: the embedded message first, then the attachment node that
    // contains it.
    embedded->commit();
    attachment->save();
    // The pointer may be null when the caller does not need the attachment node.
    if (attachmentOut) *attachmentOut = attachment;
    return embedded;
}

}  // namespace DrovaneMIMEEngineCommon
