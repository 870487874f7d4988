#!/usr/bin/python3
"""Checks Outlook recurrence blobs against python-dateutil's rrule.

Reads lines "zone<TAB>local start<TAB>rule<TAB>blob hex<TAB>years" on standard
input. For each, decodes the AppointmentRecurrencePattern blob (MS-OXOCAL
2.2.1.44), expands the occurrences it describes, and compares those that start
within the given number of years with the ones rrule gives for the rule.
Writes one line per input: "ok <count>" or "bad: <what differs>".
"""
import datetime
import struct
import sys
from zoneinfo import ZoneInfo

from dateutil.rrule import rrulestr

EPOCH = datetime.datetime(1601, 1, 1)
NO_END_DATE = 0x5AE980DF


def minutes_to_datetime(minutes):
    return EPOCH + datetime.timedelta(minutes=minutes)


def months_since_1601(day):
    return (day.year - 1601) * 12 + day.month - 1


def decode(blob):
    """Fields of the blob as a dict; raises on a malformed one."""
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from("<" + fmt, blob, pos)
        pos += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values

    p = {}
    p["ReaderVersion"], p["WriterVersion"], p["RecurFrequency"], p["PatternType"], p["CalendarType"] = take("5H")
    p["FirstDateTime"], p["Period"], p["SlidingFlag"] = take("3I")
    if p["PatternType"] in (1, 2, 4):
        p["Specific"] = (take("I"), 0)
    elif p["PatternType"] == 3:
        p["Specific"] = take("2I")
    else:
        p["Specific"] = (0, 0)
    p["EndType"], p["OccurrenceCount"], p["FirstDOW"] = take("3I")
    deleted = take("I")
    p["Deleted"] = [take("I") for _ in range(deleted)]
    modified = take("I")
    p["Modified"] = [take("I") for _ in range(modified)]
    p["StartDate"], p["EndDate"] = take("2I")
    p["ReaderVersion2"], p["WriterVersion2"], p["StartTimeOffset"], p["EndTimeOffset"] = take("4I")
    if take("H") != 0:
        raise ValueError("exceptions are not expected here")
    if take("I") != 0 or take("I") != 0:
        raise ValueError("reserved blocks are not empty")
    if pos != len(blob):
        raise ValueError("%d bytes after the pattern" % (len(blob) - pos))
    return p


def pattern_days(p, last_day):
    """The occurrence days (dates) of the pattern from StartDate up to last_day,
    read the way MS-OXOCAL describes it: FirstDateTime anchors the periods."""
    start = minutes_to_datetime(p["StartDate"]).date()
    period = p["Period"]
    kind = p["PatternType"]
    anchor = minutes_to_datetime(p["FirstDateTime"]).date()
    if kind == 0:
        step = period // 1440
        day = start
        while day <= last_day:
            minutes = (day - EPOCH.date()).days * 1440
            if (minutes - p["FirstDateTime"]) % period == 0:
                yield day
            day += datetime.timedelta(days=1)
    elif kind == 1:
        mask = p["Specific"][0]
        span = period * 10080
        day = start
        while day <= last_day:
            # Week start on FirstDOW (0 Sunday); Python's weekday() has Monday 0.
            sunday_based = (day.weekday() + 1) % 7
            week_start = day - datetime.timedelta(days=(sunday_based - p["FirstDOW"]) % 7)
            week_minutes = (week_start - EPOCH.date()).days * 1440
            if (week_minutes - p["FirstDateTime"]) % span == 0 and mask & (1 << sunday_based):
                yield day
            day += datetime.timedelta(days=1)
    elif kind in (2, 3):
        first_month = months_since_1601(anchor)
        year, month = start.year, start.month
        while datetime.date(year, month, 1) <= last_day:
            if (months_since_1601(datetime.date(year, month, 1)) - first_month) % period == 0:
                length = ((datetime.date(year + (month == 12), month % 12 + 1, 1)) - datetime.timedelta(days=1)).day
                if kind == 2:
                    day = datetime.date(year, month, min(p["Specific"][0], length))
                else:
                    mask, nth = p["Specific"]
                    matches = [datetime.date(year, month, d) for d in range(1, length + 1)
                               if mask & (1 << ((datetime.date(year, month, d).weekday() + 1) % 7))]
                    day = matches[-1] if nth == 5 else matches[nth - 1]
                if start <= day <= last_day:
                    yield day
            month += 1
            if month == 13:
                year, month = year + 1, 1
    else:
        raise ValueError("pattern type %d" % kind)


def check(zone_name, local_start, rule, blob_hex, years):
    p = decode(bytes.fromhex(blob_hex))
    zone = ZoneInfo(zone_name)
    start = datetime.datetime.fromisoformat(local_start)
    horizon = start.replace(year=start.year + years)
    offset = datetime.timedelta(minutes=p["StartTimeOffset"])

    end_day = minutes_to_datetime(p["EndDate"]).date()
    days = []
    if p["EndType"] == 0x2022:
        last_day = datetime.date(4500, 12, 31)
    elif p["EndType"] == 0x2021:
        last_day = end_day
    else:
        last_day = horizon.date()
    for day in pattern_days(p, last_day):
        days.append(day)
        if p["EndType"] == 0x2022 and len(days) == p["OccurrenceCount"]:
            break
    # The end fields must agree with each other and with the series.
    if p["EndType"] == 0x2022:
        if len(days) != p["OccurrenceCount"] or days[-1] != end_day:
            return "bad: count %d ends %s, fields say %d ending %s" % (
                len(days), days[-1] if days else None, p["OccurrenceCount"], end_day)
    elif p["EndType"] == 0x2021:
        if len(days) != p["OccurrenceCount"]:
            return "bad: %d occurrences up to %s, OccurrenceCount says %d" % (len(days), end_day, p["OccurrenceCount"])
    elif p["EndType"] != 0x2023 or p["EndDate"] != NO_END_DATE:
        return "bad: end type 0x%x with end date 0x%x" % (p["EndType"], p["EndDate"])

    described = [datetime.datetime.combine(d, datetime.time()) + offset for d in days]
    described = [t for t in described if t < horizon]
    aware_start = start.replace(tzinfo=zone)
    expected = [t.replace(tzinfo=None)
                for t in rrulestr(rule, dtstart=aware_start).between(aware_start, horizon.replace(tzinfo=zone), inc=True)
                if t.replace(tzinfo=None) < horizon]
    if described != expected:
        missing = [str(t) for t in expected if t not in described][:3]
        extra = [str(t) for t in described if t not in expected][:3]
        return "bad: %d described, %d expected; missing %s; extra %s" % (len(described), len(expected), missing, extra)
    return "ok %d" % len(expected)


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        zone, local_start, rule, blob_hex, years = line.split("\t")
        try:
            print(check(zone, local_start, rule, blob_hex, int(years)))
        except Exception as error:  # one bad case must not hide the others
            print("bad: %s: %s" % (type(error).__name__, error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
