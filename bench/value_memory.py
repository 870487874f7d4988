#!/usr/bin/env python3
"""Peak memory of `menvara-cli export` over archives whose items hold huge values.

Writes small deflated archives, each with one item holding a value of SIZE MiB
(a message's subject, a recipient's name, a contact's note, an event's
description) or as many empty recipients as fill SIZE MiB, or with --count N a message of N recipients whose names are SIZE
MiB each and a contact of N notes of SIZE MiB, exports each to EML and MBOX under
/usr/bin/time -v and prints the peak resident memory, the exit status and whether
the report names a cut value.

usage: bench/value_memory.py [--cli build/release/bin/menvara-cli] [--size 64] [--count 1] [--timeout 300]
                             [--only TEXT]
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

MESSAGES = "Local/com.microsoft.__Messages/Inbox"


def element(name, text):
    return '<%s xml:space="preserve">%s</%s>' % (name, text, name)


def message(subject="Huge", name="Bob", body="Body\n", names=None, markup=""):
    return ('<emails xml:space="preserve" elementCount="1"><email xml:space="preserve">' +
            element("OPFMessageCopyBody", body) +
            element("OPFMessageCopyFromAddresses",
                    '<emailAddress OPFContactEmailAddressAddress="ann@example.com" '
                    'OPFContactEmailAddressName="Ann" OPFContactEmailAddressType="0"/>') +
            element("OPFMessageCopyMessageID", "huge@example.com") +
            element("OPFMessageCopyReceivedTime", "2016-06-09T16:20:55") +
            element("OPFMessageCopySentTime", "2016-06-09T16:20:55") +
            element("OPFMessageCopySubject", subject) +
            element("OPFMessageCopyToAddresses",
                    "".join('<emailAddress OPFContactEmailAddressAddress="bob@example.com" '
                            'OPFContactEmailAddressName="%s" OPFContactEmailAddressType="0"/>' % n
                            for n in (names or [name])) + markup) +
            element("OPFMessageGetHasHTML", "0E0") + element("OPFMessageGetIsRead", "1E0") +
            "</email></emails>")


def contacts(note, count=1):
    return ('<contacts xml:space="preserve" elementCount="1"><contact xml:space="preserve">' +
            element("OPFContactCopyDisplayName", "Ann Lee") + element("OPFContactCopyFirstName", "Ann") +
            element("OPFContactCopyLastName", "Lee") + element("OPFContactCopyNotesPlain", note) * count +
            "</contact></contacts>")


def calendar(description):
    return ('<appointments xml:space="preserve" elementCount="1"><appointment xml:space="preserve">' +
            element("OPFCalendarEventCopyDescriptionPlain", description) +
            element("OPFCalendarEventCopyStartTime", "2016-06-09T08:00:00") +
            element("OPFCalendarEventCopyEndTime", "2016-06-09T09:00:00") +
            element("OPFCalendarEventCopySummary", "Meeting") +
            element("OPFCalendarEventCopyUUID", "6A0B4B0E-0000-0000-0000-000000000001") +
            "</appointment></appointments>")


def write_archive(path, documents):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in documents:
            z.writestr(name, text.encode("utf-8"))


def peak(cli, archive, fmt, out, timeout):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # A session of its own, so that a run past the timeout is ended with the export.
    run = subprocess.Popen(["/usr/bin/time", "-v", cli, "export", "--format", fmt, "--to", out, archive],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace",
                           start_new_session=True)
    try:
        _, stderr = run.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        run.communicate()
        return -1, "timeout", False
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
    report = ""
    for root, _, files in os.walk(out):
        if "Detailed Conversion Report.txt" in files:
            with open(os.path.join(root, "Detailed Conversion Report.txt"), encoding="utf-8",
                      errors="replace") as f:
                report = f.read()
    cut = "only its first" in report
    return (int(rss.group(1)) // 1024 if rss else -1), run.returncode, cut


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default="build/release/bin/menvara-cli")
    parser.add_argument("--size", type=int, default=64, help="the value's size in MiB")
    parser.add_argument("--count", type=int, default=1, help="values of that size in one item")
    parser.add_argument("--timeout", type=int, default=300, help="seconds one export may take")
    parser.add_argument("--only", help="run only the cases whose label holds this text")
    args = parser.parse_args()
    size = args.size << 20
    cases = [] if args.count > 1 else [
        ("subject", [(MESSAGES + "/message_00000.xml", message(subject="S" * size))]),
        ("non-ASCII subject", [(MESSAGES + "/message_00000.xml", message(subject="\u00e9" * (size // 2)))]),
        ("recipient name", [(MESSAGES + "/message_00000.xml", message(name="N" * size))]),
        ("every message value", [(MESSAGES + "/message_00000.xml",
                                  message(subject="\u00e9" * (size // 2), name="N" * size, body="B" * size))]),
        ("empty recipients", [(MESSAGES + "/message_00000.xml", message(markup="<emailAddress/>" * (size // 15)))]),
        ("contact note", [("Local/Address Book/Contacts.xml", contacts("c" * size))]),
        ("event description", [("Local/Calendar/Calendar.xml", calendar("e" * size))]),
    ]
    if args.count > 1:
        cases += [
            ("%d recipient names" % args.count,
             [(MESSAGES + "/message_00000.xml", message(names=["N" * size] * args.count))]),
            ("%d contact notes" % args.count, [("Local/Address Book/Contacts.xml", contacts("c" * size, args.count))]),
        ]
    work = tempfile.mkdtemp(prefix="menvara-value-memory-")
    try:
        print("%-20s %10s %8s %12s %12s" % ("values of %d MiB" % args.size, "archive", "format", "peak MiB",
                                             "exit, cut"))
        for label, documents in cases:
            if args.only and args.only not in label:
                continue
            archive = os.path.join(work, "huge.olm")
            write_archive(archive, documents)
            kb = os.path.getsize(archive) // 1024
            for fmt in ("eml", "mbox"):
                mib, code, cut = peak(args.cli, archive, fmt, os.path.join(work, "out"), args.timeout)
                print("%-20s %8d KB %8s %12d %8s, %s" % (label, kb, fmt, mib, code, "named" if cut else "-"))
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
