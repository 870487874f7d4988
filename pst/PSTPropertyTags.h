/*
 * Holds compile-time keys and no behaviour: converters use them to look up values in archive items
 * and to store values in messages. A plain tag goes directly to write_prop or to setters such as
 * SetLongProp, and the value's type has to agree with the tag's low word. A LID carries no type
 * and is not a property id; GetNamedPropId turns it, together with its property set, into the id
 * used in the current database. The two kinds are both uint32_t, so the compiler does not notice
 * when one is passed for the other.
 */
#pragma once
// Every property the PST converters write, in one table: the plain property tags
// (property id << 16 | property type) and the numeric ids (LIDs) of the named
// properties by their property set. Names are those of the public property lists
// without their "PidTag" or "PidLid" prefix.
#include <cstdint>

namespace DrovaneMIMEEngineCommon {

namespace PropTag {
// Message envelope and state.
constexpr uint32_t Importance = 0x00170003;
// Read 0x001A001F as id 0x001A and type 0x001F, Unicode text. The other common types here are
// 0x0003 for a 32-bit integer, 0x000B for a Boolean, 0x0040 for a time and 0x0102 for bytes.
constexpr uint32_t MessageClass = 0x001A001F;
constexpr uint32_t Priority = 0x00260003;
constexpr uint32_t Sensitivity = 0x00360003;
constexpr uint32_t Subject = 0x0037001F;
// A time property is stored as 100-nanosecond steps since 1601, while SetTimeProp takes seconds
// since 1970, so pass the seconds unconverted.
constexpr uint32_t ClientSubmitTime = 0x00390040;
constexpr uint32_t ReceivedByEntryId = 0x003F0102;
constexpr uint32_t ReceivedByName = 0x0040001F;
// One person is spread over four tags with ids that are not adjacent: 0x0041, 0x0042, 0x0064 and
// 0x0065. They correspond to the four fields of PSTAddressEntry and should describe the same
// address.
constexpr uint32_t SentRepresentingEntryId = 0x00410102;
constexpr uint32_t SentRepresentingName = 0x0042001F;
constexpr uint32_t ReplyRecipientEntries = 0x004F0102;
constexpr uint32_t ReplyRecipientNames = 0x0050001F;
constexpr uint32_t StartDate = 0x00600040;
constexpr uint32_t EndDate = 0x00610040;
constexpr uint32_t ResponseRequested = 0x0063000B;
constexpr uint32_t SentRepresentingAddressType = 0x0064001F;
constexpr uint32_t SentRepresentingEmailAddress = 0x0065001F;
constexpr uint32_t ConversationTopic = 0x0070001F;
constexpr uint32_t ReceivedByAddressType = 0x0075001F;
constexpr uint32_t ReceivedByEmailAddress = 0x0076001F;
constexpr uint32_t TransportMessageHeaders = 0x007D001F;
constexpr uint32_t RecipientType = 0x0C150003;
// The sender is the mailbox that actually sent the message; the SentRepresenting tags name the one
// it was sent for. The two can differ, so neither group replaces the other.
constexpr uint32_t SenderEntryId = 0x0C190102;
constexpr uint32_t SenderName = 0x0C1A001F;
constexpr uint32_t SenderAddressType = 0x0C1E001F;
constexpr uint32_t SenderEmailAddress = 0x0C1F001F;
constexpr uint32_t DisplayBcc = 0x0E02001F;
constexpr uint32_t DisplayCc = 0x0E03001F;
constexpr uint32_t DisplayTo = 0x0E04001F;
constexpr uint32_t MessageDeliveryTime = 0x0E060040;
// A bit field in which bit 0x1 marks a message as read, so a default of 0 leaves the message
// unread.
constexpr uint32_t MessageFlags = 0x0E070003;
constexpr uint32_t MessageSize = 0x0E080003;
constexpr uint32_t MessageStatus = 0x0E170003;
constexpr uint32_t HasAttachments = 0x0E1B000B;
constexpr uint32_t NormalizedSubject = 0x0E1D001F;
constexpr uint32_t RtfInSync = 0x0E1F000B;
constexpr uint32_t Access = 0x0FF40003;
constexpr uint32_t RowType = 0x0FF50003;
constexpr uint32_t ObjectType = 0x0FFE0003;
constexpr uint32_t Body = 0x1000001F;
// The HTML body is typed as bytes, not text, so a reader needs InternetCodepage to decode it.
constexpr uint32_t Html = 0x10130102;
constexpr uint32_t InternetMessageId = 0x1035001F;
constexpr uint32_t InternetReferences = 0x1039001F;
constexpr uint32_t InReplyToId = 0x1042001F;
constexpr uint32_t InternetReturnPath = 0x1046001F;  // the Return-Path header
constexpr uint32_t IconIndex = 0x10800003;
constexpr uint32_t DisplayName = 0x3001001F;
constexpr uint32_t CreationTime = 0x30070040;
constexpr uint32_t LastModificationTime = 0x30080040;
constexpr uint32_t SearchKey = 0x300B0102;
constexpr uint32_t InternetCodepage = 0x3FDE0003;
constexpr uint32_t ReplyRecipientAddresses = 0x3FFC001F;  // the Reply-To addresses, joined by ";"

// Recipient rows.
constexpr uint32_t RecipientFlags = 0x5FFD0003;
constexpr uint32_t RecipientTrackStatus = 0x5FFF0003;

// Attachments.
constexpr uint32_t AttachSize = 0x0E200003;
// Shares id 0x3701 with AttachDataBinary and differs only in type: 0x000D is an embedded object,
// 0x0102 plain bytes. Comparing ids without types would confuse the two.
constexpr uint32_t AttachDataObject = 0x3701000D;
constexpr uint32_t AttachDataBinary = 0x37010102;
constexpr uint32_t AttachExtension = 0x3703001F;
constexpr uint32_t AttachFilename = 0x3704001F;
// Must agree with the form of the data: method 1 goes with AttachDataBinary, method 5 with
// AttachDataObject.
constexpr uint32_t AttachMethod = 0x37050003;
constexpr uint32_t AttachLongFilename = 0x3707001F;
constexpr uint32_t RenderingPosition = 0x370B0003;
constexpr uint32_t AttachMimeTag = 0x370E001F;
constexpr uint32_t AttachContentId = 0x3712001F;
constexpr uint32_t AttachContentLocation = 0x3713001F;
// A plain tag that shares its name with an AppointmentLid entry; the namespace tells them apart,
// so keep the qualifier.
constexpr uint32_t ExceptionReplaceTime = 0x7FF90040;
constexpr uint32_t ExceptionStartTime = 0x7FFB0040;
constexpr uint32_t ExceptionEndTime = 0x7FFC0040;
constexpr uint32_t AttachmentFlags = 0x7FFD0003;
constexpr uint32_t AttachmentHidden = 0x7FFE000B;
constexpr uint32_t AttachmentContactPhoto = 0x7FFF000B;

// Contacts.
constexpr uint32_t CallbackTelephoneNumber = 0x3A02001F;
constexpr uint32_t Generation = 0x3A05001F;
constexpr uint32_t GivenName = 0x3A06001F;
constexpr uint32_t GovernmentIdNumber = 0x3A07001F;
constexpr uint32_t BusinessTelephoneNumber = 0x3A08001F;
constexpr uint32_t HomeTelephoneNumber = 0x3A09001F;
// A contact's location as a plain tag; AppointmentLid::Location is a different, named property.
constexpr uint32_t Location = 0x3A0D001F;
constexpr uint32_t OrganizationalIdNumber = 0x3A10001F;
constexpr uint32_t Surname = 0x3A11001F;
constexpr uint32_t CompanyName = 0x3A16001F;
constexpr uint32_t Title = 0x3A17001F;
constexpr uint32_t DepartmentName = 0x3A18001F;
constexpr uint32_t OfficeLocation = 0x3A19001F;
constexpr uint32_t PrimaryTelephoneNumber = 0x3A1A001F;
constexpr uint32_t Business2TelephoneNumber = 0x3A1B001F;
constexpr uint32_t MobileTelephoneNumber = 0x3A1C001F;
constexpr uint32_t RadioTelephoneNumber = 0x3A1D001F;
constexpr uint32_t CarTelephoneNumber = 0x3A1E001F;
constexpr uint32_t OtherTelephoneNumber = 0x3A1F001F;
constexpr uint32_t PagerTelephoneNumber = 0x3A21001F;
constexpr uint32_t PrimaryFaxNumber = 0x3A23001F;
constexpr uint32_t BusinessFaxNumber = 0x3A24001F;
constexpr uint32_t HomeFaxNumber = 0x3A25001F;
constexpr uint32_t Country = 0x3A26001F;
constexpr uint32_t Locality = 0x3A27001F;
constexpr uint32_t StateOrProvince = 0x3A28001F;
constexpr uint32_t StreetAddress = 0x3A29001F;
constexpr uint32_t PostalCode = 0x3A2A001F;
constexpr uint32_t TelexNumber = 0x3A2C001F;
constexpr uint32_t IsdnNumber = 0x3A2D001F;
constexpr uint32_t AssistantTelephoneNumber = 0x3A2E001F;
constexpr uint32_t Home2TelephoneNumber = 0x3A2F001F;
constexpr uint32_t WeddingAnniversary = 0x3A410040;
constexpr uint32_t Birthday = 0x3A420040;
constexpr uint32_t Hobbies = 0x3A43001F;
constexpr uint32_t MiddleName = 0x3A44001F;
constexpr uint32_t DisplayNamePrefix = 0x3A45001F;
constexpr uint32_t Profession = 0x3A46001F;
constexpr uint32_t PreferredByName = 0x3A47001F;
constexpr uint32_t SpouseName = 0x3A48001F;
constexpr uint32_t TelecommunicationsDeviceForDeafTelephoneNumber = 0x3A4B001F;
constexpr uint32_t FtpSite = 0x3A4C001F;
// Type 0x0002 is a 16-bit integer, so this needs SetShortProp and not SetLongProp.
constexpr uint32_t Gender = 0x3A4D0002;
constexpr uint32_t ManagerName = 0x3A4E001F;
constexpr uint32_t Nickname = 0x3A4F001F;
constexpr uint32_t PersonalHomePage = 0x3A50001F;
constexpr uint32_t BusinessHomePage = 0x3A51001F;
// Type 0x101F is the text type 0x001F with the multi-value flag 0x1000, so the value is a list of
// strings, not one joined string.
constexpr uint32_t ChildrensNames = 0x3A58101F;
// The home address parts run from 0x3A59 to 0x3A5E in the order city, country, postal code, state,
// street, box.
constexpr uint32_t HomeAddressCity = 0x3A59001F;
constexpr uint32_t HomeAddressCountry = 0x3A5A001F;
constexpr uint32_t HomeAddressPostalCode = 0x3A5B001F;
constexpr uint32_t HomeAddressStateOrProvince = 0x3A5C001F;
constexpr uint32_t HomeAddressStreet = 0x3A5D001F;
constexpr uint32_t HomeAddressPostOfficeBox = 0x3A5E001F;
// Same order as the home address with each id 6 higher: city is 0x3A59 + 6 = 0x3A5F.
constexpr uint32_t OtherAddressCity = 0x3A5F001F;
constexpr uint32_t OtherAddressCountry = 0x3A60001F;
constexpr uint32_t OtherAddressPostalCode = 0x3A61001F;
constexpr uint32_t OtherAddressStateOrProvince = 0x3A62001F;
constexpr uint32_t OtherAddressStreet = 0x3A63001F;
constexpr uint32_t OtherAddressPostOfficeBox = 0x3A64001F;
}  // namespace PropTag

// PSETID_Appointment.
namespace AppointmentLid {
// These are bare LIDs without a type word. Used as a tag, 0x8201 would read as id 0 with type
// 0x8201, so they belong with the named setters, which supply the type.
constexpr uint32_t Sequence = 0x8201;
constexpr uint32_t BusyStatus = 0x8205;
constexpr uint32_t AuxiliaryFlags = 0x8207;
constexpr uint32_t Location = 0x8208;
constexpr uint32_t StartWhole = 0x820D;
constexpr uint32_t EndWhole = 0x820E;
constexpr uint32_t Duration = 0x8213;
constexpr uint32_t SubType = 0x8215;
// Holds the whole recurrence pattern as one binary value, whereas Recurring is just a Boolean.
constexpr uint32_t Recur = 0x8216;
constexpr uint32_t Recurring = 0x8223;
constexpr uint32_t ExceptionReplaceTime = 0x8228;
constexpr uint32_t RecurrenceType = 0x8231;
constexpr uint32_t TimeZoneDescription = 0x8234;
constexpr uint32_t ClipStart = 0x8235;
constexpr uint32_t ClipEnd = 0x8236;
}  // namespace AppointmentLid

// PSETID_Common.
namespace CommonLid {
// A LID has meaning only together with its set, so these must be passed with PSETID_Common.
// SetNamedWStringProp takes a 16-bit LID; the values in this table fit, but a larger one would be
// cut.
constexpr uint32_t ReminderDelta = 0x8501;
constexpr uint32_t ReminderSet = 0x8503;
constexpr uint32_t Private = 0x8506;
constexpr uint32_t AgingDontAgeMe = 0x850E;
constexpr uint32_t SideEffects = 0x8510;
// Separate from StartWhole in the appointment set: writing one does not set the other.
constexpr uint32_t CommonStart = 0x8516;
constexpr uint32_t CommonEnd = 0x8517;
constexpr uint32_t Billing = 0x8535;
constexpr uint32_t CurrentVersion = 0x8552;
}  // namespace CommonLid

// PSETID_Address.
namespace AddressLid {
constexpr uint32_t FileUnder = 0x8005;
// Belongs to the contact itself, while AttachmentContactPhoto marks the attachment that holds the
// picture.
constexpr uint32_t HasPicture = 0x8015;
// The work address is made of named properties and starts with the street, unlike the home
// address, so the two blocks cannot be matched by a fixed offset.
constexpr uint32_t WorkAddressStreet = 0x8045;
constexpr uint32_t WorkAddressCity = 0x8046;
constexpr uint32_t WorkAddressState = 0x8047;
constexpr uint32_t WorkAddressPostalCode = 0x8048;
constexpr uint32_t WorkAddressCountry = 0x8049;
constexpr uint32_t WorkAddressPostOfficeBox = 0x804A;
constexpr uint32_t InstantMessagingAddress = 0x8062;
// The three e-mail slots repeat one layout 0x10 apart: the address is 0x8083, 0x8093 and 0x80A3.
// Code that steps through the slots by adding 0x10 depends on this spacing.
constexpr uint32_t Email1AddressType = 0x8082;
constexpr uint32_t Email1EmailAddress = 0x8083;
constexpr uint32_t Email1OriginalDisplayName = 0x8084;
// Binary, in contrast to the three text values before it in the slot.
constexpr uint32_t Email1OriginalEntryId = 0x8085;
constexpr uint32_t Email2AddressType = 0x8092;
constexpr uint32_t Email2EmailAddress = 0x8093;
constexpr uint32_t Email2OriginalDisplayName = 0x8094;
constexpr uint32_t Email2OriginalEntryId = 0x8095;
constexpr uint32_t Email3AddressType = 0x80A2;
constexpr uint32_t Email3EmailAddress = 0x80A3;
constexpr uint32_t Email3OriginalDisplayName = 0x80A4;
constexpr uint32_t Email3OriginalEntryId = 0x80A5;
}  // namespace AddressLid

}  // namespace DrovaneMIMEEngineCommon
