"""Reads messages written by the RFC 822 converter back with Python's email package
(policy default) and prints what it finds, one fact per line, for the C++ test to
compare.

usage: rfc822_check.py eml FILE...    one message per file
       rfc822_check.py mbox FILE      every message of an mbox file

Per message:
  == <label>
  defect: <text>                 every defect of every part and header
  structure: <tree>              content types, multiparts with their parts in ()
  header: <name>: <value>        decoded, for the address and identity headers
  date: <ISO 8601>               the parsed Date header
  leaf: <type>|<disposition>|<filename>|<content id>|<base64 of the decoded bytes>
"""
import base64
import email
import email.policy
import mailbox
import sys

HEADERS = ["From", "Sender", "To", "Cc", "Bcc", "Reply-To", "Subject", "Message-ID",
           "In-Reply-To", "References", "Importance", "MIME-Version"]


def tree(part):
    ctype = part.get_content_type()
    if part.get_content_maintype() == "message" or not part.is_multipart():
        return ctype
    return ctype + "(" + ",".join(tree(p) for p in part.get_payload()) + ")"


def leaves(part, out):
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload()[0]
        data = inner.as_bytes(policy=email.policy.SMTP)
        out.append((part, data))
    elif part.get_content_maintype() == "message":
        out.append((part, b""))  # delivery reports: read as header blocks
    elif part.is_multipart():
        for p in part.get_payload():
            leaves(p, out)
    else:
        out.append((part, part.get_payload(decode=True) or b""))


# A non-ASCII attachment name is carried twice: RFC 2231 in the disposition's
# filename and, for readers without RFC 2231, one RFC 2047 encoded word inside the
# quotes of the Content-Type's name, as mail programs write it. The email package
# reports that encoded word as a defect and still decodes it; the name must then
# agree with the filename.
NAME_WORD_DEFECTS = ("encoded word inside quoted string", "missing trailing whitespace after encoded-word")


def defects(part):
    """The defects of the message and its parts; an attached message's own content
    is the archive's data and is not looked into."""
    found = [repr(d) for d in part.defects]
    for name, value in part.items():
        for d in getattr(value, "defects", ()):
            if name.lower() == "content-type" and str(d) in NAME_WORD_DEFECTS:
                continue
            found.append("%s: %r" % (name, d))
    ctype = part.get("Content-Type")
    name = ctype.params.get("name") if ctype is not None and hasattr(ctype, "params") else None
    if name is not None and part.get_filename() is not None and name != part.get_filename():
        found.append("name %r differs from filename %r" % (name, part.get_filename()))
    if part.is_multipart() and part.get_content_type() != "message/rfc822":
        for p in part.get_payload():
            found += defects(p)
    return found


def report(label, msg):
    print("==", label)
    for d in defects(msg):
        print("defect:", d)
    print("structure:", tree(msg))
    for name in HEADERS:
        for value in msg.get_all(name, []):
            print("header: %s: %s" % (name, value))
    date = msg["Date"]
    if date is not None and getattr(date, "datetime", None) is not None:
        print("date:", date.datetime.isoformat())
    found = []
    leaves(msg, found)
    for part, data in found:
        disposition = part.get_content_disposition() or ""
        filename = part.get_filename() or ""
        cid = part.get("Content-ID", "")
        print("leaf: %s|%s|%s|%s|%s" % (part.get_content_type(), disposition, filename, cid,
                                         base64.b64encode(data).decode("ascii")))


def main():
    sys.stdout.reconfigure(encoding="utf-8", errors="backslashreplace")
    mode, files = sys.argv[1], sys.argv[2:]
    if mode == "eml":
        for name in files:
            with open(name, "rb") as f:
                report(name, email.message_from_binary_file(f, policy=email.policy.default))
    else:
        box = mailbox.mbox(files[0], factory=None, create=False)
        for key in box.keys():
            raw = box.get_bytes(key)
            report(str(key), email.message_from_bytes(raw, policy=email.policy.default))


main()
