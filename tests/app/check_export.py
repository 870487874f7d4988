"""Independent check of what `menvara-cli export` wrote for one archive.

Reads the .olm archive itself (Python's zipfile, or a walk of the local headers
when the central directory is damaged) and the export output (mailbox, email,
vobject, icalendar), and compares:
  - every mail folder holds as many messages as the archive has message documents
    for it, and every message parses;
  - every non-empty attachment entry of a folder is found, byte for byte, among
    the decoded parts of that folder's exported messages; an attached message
    (message/*), which is written as it stands, is found in the folder's message
    text with only line ends (and, in mbox files, ">From " quoting) changed;
  - every attachment of the archive that no HTML body refers to by "cid:" is an
    ordinary attachment: disposition "attachment" and its file name;
  - as many contacts and events are read back as the archive's documents hold
    (vobject without its lenient quoted-printable mode); with folders kept, each
    calendar document's events land in one folder;
  - every calendar has a PRODID, every event a DTSTAMP, and every TZID a
    VTIMEZONE in its calendar.

usage: check_export.py FORMAT STORE_OUTPUT_DIR ARCHIVE
Prints a summary line; exits 1 with the differences when something is missing.
"""
import collections
import email
import email.policy
import hashlib
import mailbox
import os
import re
import struct
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile
import zlib


def read_entries(path):
    """{name: bytes} of every file entry."""
    try:
        with zipfile.ZipFile(path) as z:
            return {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
    except zipfile.BadZipFile:
        pass
    data = open(path, "rb").read()
    entries, at = {}, 0
    while data[at:at + 4] == b"PK\x03\x04":
        (_, flags, method, _, _, _, csize, usize, nlen, xlen) = struct.unpack_from("<HHHHHIIIHH", data, at + 4)
        name = data[at + 30:at + 30 + nlen].decode("utf-8")
        extra = data[at + 30 + nlen:at + 30 + nlen + xlen]
        x = 0
        while x + 4 <= len(extra):
            hid, size = struct.unpack_from("<HH", extra, x)
            if hid == 1:
                fields = extra[x + 4:x + 4 + size]
                if usize == 0xFFFFFFFF:
                    usize = struct.unpack_from("<Q", fields, 0)[0]
                    fields = fields[8:]
                if csize == 0xFFFFFFFF:
                    csize = struct.unpack_from("<Q", fields, 0)[0]
            x += 4 + size
        start = at + 30 + nlen + xlen
        raw = data[start:start + csize]
        if flags & 8:
            raise SystemExit("data descriptors are not handled by this check")
        if not name.endswith("/"):
            entries[name] = raw if method == 0 else zlib.decompress(raw, -15)
        at = start + csize
    return entries


def mail_folder_of(name):
    """Output folder path of a message document or attachment entry, else None."""
    parts = name.split("/")
    if "com.microsoft.__Messages" not in parts:
        return None
    i = parts.index("com.microsoft.__Messages")
    top = parts[:i]
    if len(top) == 1 and top[0].lower() == "local":
        head = ["On My Computer"]
    elif len(top) == 2 and top[0].lower() == "accounts":
        head = [top[1]]
    else:
        return None
    rest = parts[i + 1:-1]
    if rest and rest[-1] == "com.microsoft.__Attachments":
        rest = rest[:-1]
    return "/".join(head + rest)


def embedded_message_entries(entries):
    """Entry names that message documents list with a message/* content type."""
    names = set()
    pattern = re.compile(r'<messageAttachment\b[^>]*>')
    for name, data in entries.items():
        if not re.fullmatch(r"message_\d+\.xml", name.rsplit("/", 1)[-1]):
            continue
        for tag in pattern.findall(data.decode("utf-8", "replace")):
            kind = re.search(r'OPFAttachmentContentType="([^"]*)"', tag)
            url = re.search(r'OPFAttachmentURL="([^"]*)"', tag)
            if kind and url and kind.group(1).lower().startswith("message/"):
                names.add(url.group(1).replace("&amp;", "&").replace("&quot;", '"'))
    return names


def normalized(data, unquote_mbox=False):
    data = data.replace(b"\r\n", b"\n")
    if unquote_mbox:
        data = re.sub(rb"(?m)^>(>*From )", rb"\1", data)
    return data


def archive_side(entries):
    messages = collections.Counter()
    attachments = collections.defaultdict(list)
    contacts, calendars = 0, []
    embedded = embedded_message_entries(entries)
    for name, data in entries.items():
        base = name.rsplit("/", 1)[-1]
        folder = mail_folder_of(name)
        if folder is not None and re.fullmatch(r"message_\d+\.xml", base):
            messages[folder] += 1
            continue
        if folder is not None and "/com.microsoft.__Attachments/" in name:
            if data:
                if name in embedded:
                    attachments[folder].append((name, normalized(data).strip()))
                else:
                    attachments[folder].append((name, hashlib.sha256(data).hexdigest()))
            continue
        if base.endswith(".xml") and data:
            try:
                root = ET.fromstring(data)
            except ET.ParseError:
                continue
            if root.tag == "contacts":
                contacts += len(list(root))
            elif root.tag == "appointments":
                calendars.append(len(list(root)))
    return messages, attachments, contacts, calendars


def leaf_hashes(msg, into, attachments=None):
    """Digests of the decoded leaf parts; with `attachments`, also the (disposition,
    filename) of each leaf by digest."""
    for part in msg.walk():
        if part.is_multipart() or part.get_content_type() == "message/rfc822":
            continue
        payload = part.get_payload(decode=True)
        if payload:
            digest = hashlib.sha256(payload).hexdigest()
            into.add(digest)
            if attachments is not None:
                attachments[digest].add((part.get_content_disposition(), part.get_filename()))


def referenced_entries(entries):
    """Attachment entry names whose content ID an HTML body of their message refers to,
    and {entry name: attachment name} of every attachment record."""
    referenced, names = set(), {}
    record = re.compile(r'<messageAttachment\b[^>]*>')
    for name, data in entries.items():
        if not re.fullmatch(r"message_\d+\.xml", name.rsplit("/", 1)[-1]):
            continue
        text = data.decode("utf-8", "replace")
        html = " ".join(re.findall(r"<OPFMessageCopy(?:HTMLBody|Body)\b[^>]*>(.*?)</OPFMessageCopy(?:HTMLBody|Body)>",
                                   text, re.S))
        html = html.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
        cids = {urllib.parse.unquote(c) for c in re.findall(r'(?i)cid:([^"\'<>)\s]+)', html)}
        for tag in record.findall(text):
            url = re.search(r'OPFAttachmentURL="([^"]*)"', tag)
            cid = re.search(r'OPFAttachmentContentID="([^"]*)"', tag)
            label = re.search(r'OPFAttachmentName="([^"]*)"', tag)
            if not url:
                continue
            entry = url.group(1).replace("&amp;", "&").replace("&quot;", '"')
            if label:
                names[entry] = label.group(1).replace("&amp;", "&").replace("&quot;", '"')
            if cid and cid.group(1).strip("<>") in cids:
                referenced.add(entry)
    return referenced, names


def parse(raw, where, problems):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    if msg.defects:
        problems.append("%s: defects %s" % (where, msg.defects))
    return msg


def mail_side(fmt, root, problems):
    """Messages per folder, digests of decoded leaf parts per folder, and the
    folder's message texts (line ends normalised, mbox quoting undone)."""
    counts, hashes = collections.Counter(), collections.defaultdict(set)
    seen_as = collections.defaultdict(set)  # digest -> {(disposition, filename)}
    texts = collections.defaultdict(list)
    if not os.path.isdir(root):
        return counts, hashes, texts, seen_as
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if fmt == "eml":
            for f in filenames:
                if f.endswith(".eml"):
                    folder = "" if rel == "." else rel
                    raw = open(os.path.join(dirpath, f), "rb").read()
                    msg = parse(raw, os.path.join(dirpath, f), problems)
                    counts[folder] += 1
                    leaf_hashes(msg, hashes[folder], seen_as)
                    texts[folder].append(normalized(raw))
            continue
        boxes = []
        if fmt == "mbox":
            boxes = [os.path.join(dirpath, f) for f in filenames if f.endswith(".mbox")]
        elif dirpath.endswith(".mbox") and "mbox" in filenames:
            boxes = [os.path.join(dirpath, "mbox")]
        for box in boxes:
            folder_path = dirpath if fmt == "apple-mail" else box
            folder = os.path.relpath(folder_path, root)[: -len(".mbox")]
            for i, m in enumerate(mailbox.mbox(box, create=False)):
                msg = parse(m.as_bytes(), "%s #%d" % (box, i + 1), problems)
                counts[folder] += 1
                leaf_hashes(msg, hashes[folder], seen_as)
            texts[folder].append(normalized(open(box, "rb").read(), unquote_mbox=True))
    return counts, hashes, {k: b"\n".join(v) for k, v in texts.items()}, seen_as


def files_under(root, suffix):
    for dirpath, _, filenames in os.walk(root):
        for f in sorted(filenames):
            if f.endswith(suffix):
                yield dirpath, os.path.join(dirpath, f)


def main():
    fmt, out, archive = sys.argv[1:4]
    import icalendar
    import vobject

    problems = []
    entries = read_entries(archive)
    messages, attachments, contacts, calendars = archive_side(entries)
    counts, hashes, texts, seen_as = mail_side(fmt, os.path.join(out, "Mails"), problems)
    referenced, attachment_names = referenced_entries(entries)
    want = {k: v for k, v in messages.items() if v}
    got = {k: v for k, v in counts.items() if v}
    if want != got:
        problems.append("mail folders differ:\n  archive %s\n  output  %s" % (sorted(want.items()), sorted(got.items())))
    found = ordinary = 0
    for folder, items in sorted(attachments.items()):
        def present(digest):
            if isinstance(digest, bytes):  # an attached message, as it stands
                return digest in texts.get(folder, b"")
            return digest in hashes.get(folder, set())
        missing = [name for name, digest in items if not present(digest)]
        found += len(items) - len(missing)
        if missing:
            problems.append("%d of %d attachments not found with their bytes in folder %s, e.g. %s" % (
                len(missing), len(items), folder, missing[0]))
        # Files no HTML body shows are ordinary attachments, under their own name.
        for name, digest in items:
            if isinstance(digest, bytes) or name in referenced or not present(digest):
                continue
            ordinary += 1
            want = ("attachment", attachment_names.get(name))
            if want not in seen_as[digest]:
                problems.append("%s is written as %s, not as an attachment named %r" % (
                    name, sorted(seen_as[digest], key=str), want[1]))

    read_contacts = 0
    for _, path in files_under(os.path.join(out, "Contacts"), ".vcf"):
        text = open(path, encoding="utf-8").read()
        read_contacts += sum(1 for _ in vobject.readComponents(text))
    if read_contacts != contacts:
        problems.append("contacts: archive %d, read back %d" % (contacts, read_contacts))

    per_folder = collections.Counter()
    for dirpath, path in files_under(os.path.join(out, "Calendar"), ".ics"):
        cal = icalendar.Calendar.from_ical(open(path, "rb").read())
        events = list(cal.walk("VEVENT"))
        per_folder[dirpath if fmt != "apple-mail" else "merged"] += len(events)
        zones = [str(z["TZID"]) for z in cal.walk("VTIMEZONE")]
        used = {str(e[k].params["TZID"]) for e in events for k in ("DTSTART", "DTEND", "RECURRENCE-ID")
                if k in e and "TZID" in e[k].params}
        if "PRODID" not in cal:
            problems.append("%s: no PRODID" % path)
        if any("DTSTAMP" not in e for e in events):
            problems.append("%s: an event without DTSTAMP" % path)
        if len(zones) != len(set(zones)) or used - set(zones):
            problems.append("%s: zones %s for TZIDs %s" % (path, zones, sorted(used)))
    if sum(per_folder.values()) != sum(calendars):
        problems.append("events: archive %d, read back %d" % (sum(calendars), sum(per_folder.values())))
    elif fmt != "apple-mail" and sorted(c for c in calendars if c) != sorted(per_folder.values()):
        problems.append("events per calendar: archive %s, output %s" % (sorted(calendars), sorted(per_folder.values())))

    print("messages %d in %d folders, attachments %d (%d ordinary), contacts %d, events %d (largest calendar %d)" % (
        sum(got.values()), len(got), found, ordinary, read_contacts, sum(per_folder.values()),
        max(per_folder.values(), default=0)))
    for p in problems:
        print("PROBLEM", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
