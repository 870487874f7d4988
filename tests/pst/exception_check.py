#!/usr/bin/python3
"""Decodes Outlook recurrence blobs with their exceptions and checks their shape.

Reads one AppointmentRecurrencePattern blob (MS-OXOCAL 2.2.1.44.5) as hex per line
on standard input, decodes it field by field as the public format lays it out
(RecurrencePattern 2.2.1.44.1, ExceptionInfo 2.2.1.44.2, ExtendedException
2.2.1.44.3), and checks what a reader relies on: ExceptionCount equals
ModifiedInstanceCount; the deleted and the modified dates ascend without repeats;
the exception records come in the order of the modified dates, each starting on its
modified date; no two records change the same occurrence, and each changed
occurrence is among the deleted dates; nothing is left after the last field.
Writes one line per input: "ok deleted=... modified=... exceptions=..." (local
dates and times of the pattern, subjects of the records that carry one) or
"bad: <what is wrong>".
"""
import datetime
import struct
import sys

EPOCH = datetime.datetime(1601, 1, 1)

ARO_SUBJECT = 0x0001
ARO_MEETINGTYPE = 0x0002
ARO_REMINDERDELTA = 0x0004
ARO_REMINDER = 0x0008
ARO_LOCATION = 0x0010
ARO_BUSYSTATUS = 0x0020
ARO_ATTACHMENT = 0x0040
ARO_SUBTYPE = 0x0080
ARO_APPTCOLOR = 0x0100


class Reader:
    def __init__(self, blob):
        self.blob = blob
        self.pos = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.blob, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values

    def bytes(self, n):
        if self.pos + n > len(self.blob):
            raise ValueError("a field runs past the end")
        data = self.blob[self.pos:self.pos + n]
        self.pos += n
        return data

    def sized_block(self):
        return self.bytes(self.take("I"))


def day(minutes):
    return (EPOCH + datetime.timedelta(minutes=minutes)).strftime("%Y-%m-%d")


def moment(minutes):
    return (EPOCH + datetime.timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M")


def decode(blob):
    r = Reader(blob)
    p = {}
    _, _, p["RecurFrequency"], p["PatternType"], _ = r.take("5H")
    _, p["Period"], _ = r.take("3I")
    if p["PatternType"] in (1, 2, 4, 0xA, 0xC):
        r.take("I")
    elif p["PatternType"] in (3, 0xB):
        r.take("2I")
    p["EndType"], p["OccurrenceCount"], _ = r.take("3I")
    p["Deleted"] = [r.take("I") for _ in range(r.take("I"))]
    p["Modified"] = [r.take("I") for _ in range(r.take("I"))]
    p["StartDate"], p["EndDate"] = r.take("2I")
    _, writer2, p["StartTimeOffset"], p["EndTimeOffset"] = r.take("4I")
    count = r.take("H")
    p["ExceptionCount"] = count
    records = []
    for _ in range(count):
        e = {}
        e["Start"], e["End"], e["Original"] = r.take("3I")
        flags = e["Flags"] = r.take("H")
        if flags & ARO_SUBJECT:
            length, length2 = r.take("2H")
            if length != length2 + 1:
                raise ValueError("subject lengths %d and %d" % (length, length2))
            e["Subject"] = r.bytes(length2).decode("latin-1")
        for flag in (ARO_MEETINGTYPE, ARO_REMINDERDELTA, ARO_REMINDER):
            if flags & flag:
                r.take("I")
        if flags & ARO_LOCATION:
            length, length2 = r.take("2H")
            if length != length2 + 1:
                raise ValueError("location lengths %d and %d" % (length, length2))
            e["Location"] = r.bytes(length2).decode("latin-1")
        for flag in (ARO_BUSYSTATUS, ARO_ATTACHMENT, ARO_SUBTYPE, ARO_APPTCOLOR):
            if flags & flag:
                r.take("I")
        records.append(e)
    r.sized_block()  # ReservedBlock1
    for e in records:
        if writer2 >= 0x3009:
            r.bytes(r.take("I"))  # ChangeHighlight
        r.sized_block()  # ReservedBlockEE1
        if e["Flags"] & (ARO_SUBJECT | ARO_LOCATION):
            start, end, original = r.take("3I")
            if (start, end, original) != (e["Start"], e["End"], e["Original"]):
                raise ValueError("extended record times differ from the record's")
            if e["Flags"] & ARO_SUBJECT:
                wide = r.bytes(2 * r.take("H")).decode("utf-16-le")
                if wide != e["Subject"]:
                    raise ValueError("wide subject %r, 8-bit %r" % (wide, e["Subject"]))
            if e["Flags"] & ARO_LOCATION:
                r.bytes(2 * r.take("H"))
            r.sized_block()  # ReservedBlockEE2
    r.sized_block()  # ReservedBlock2
    if r.pos != len(blob):
        raise ValueError("%d bytes after the pattern" % (len(blob) - r.pos))
    p["Exceptions"] = records
    return p


def check(blob_hex):
    p = decode(bytes.fromhex(blob_hex))
    deleted, modified, records = p["Deleted"], p["Modified"], p["Exceptions"]
    if p["ExceptionCount"] != len(modified):
        return "bad: ExceptionCount %d, ModifiedInstanceCount %d" % (p["ExceptionCount"], len(modified))
    for name, dates in (("deleted", deleted), ("modified", modified)):
        if any(a >= b for a, b in zip(dates, dates[1:])):
            return "bad: %s dates %s do not ascend without repeats" % (name, [day(d) for d in dates])
    originals = [e["Original"] // 1440 for e in records]
    if len(set(originals)) != len(originals):
        return "bad: two records change the occurrence of one day: %s" % [day(o * 1440) for o in originals]
    for e, date in zip(records, modified):
        if e["Start"] // 1440 * 1440 != date:
            return "bad: record starting %s stands at modified date %s" % (moment(e["Start"]), day(date))
        if e["Original"] // 1440 * 1440 not in deleted:
            return "bad: changed occurrence %s is not among the deleted dates" % moment(e["Original"])
    described = []
    for e in records:
        text = "%s>%s" % (moment(e["Original"]), moment(e["Start"]))
        if "Subject" in e:
            text += ' "%s"' % e["Subject"]
        described.append(text)
    return "ok deleted=%s modified=%s exceptions=%s" % (
        ",".join(day(d) for d in deleted), ",".join(day(d) for d in modified), "|".join(described))


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            print(check(line))
        except Exception as error:  # one bad blob must not hide the others
            print("bad: %s: %s" % (type(error).__name__, error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
