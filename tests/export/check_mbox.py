#!/usr/bin/env python3
"""Reads an mbox back with mailbox and email (policy default) and compares
every mail with what is expected: check_mbox.py FILE.mbox EXPECTED.json.

EXPECTED is a list, one object per mail in order, with "from" (an address
the From header must hold), "to" (same, or null for no To), "date" (ISO
8601 with offset), "subject", "body" (the exact text, LF line ends) and
"undated" (true when an X-QOVRIM-Date note must be there). The body is read
as an mboxrd reader reads it: one ">" taken off lines of ">"s and "From ".
"""
import datetime
import email.policy
import json
import mailbox
import re
import sys


def main():
    box = mailbox.mbox(sys.argv[1], factory=None, create=False)
    with open(sys.argv[2], encoding="utf-8") as f:
        expected = json.load(f)
    msgs = []
    for key in box.keys():
        raw = box.get_bytes(key)
        msgs.append(email.message_from_bytes(raw, policy=email.policy.default))
    bad = []
    if len(msgs) != len(expected):
        bad.append("%d mails, expected %d" % (len(msgs), len(expected)))
    for i, (m, e) in enumerate(zip(msgs, expected), 1):
        for name in ("From", "Date", "Subject", "Message-ID", "MIME-Version", "Content-Type"):
            if m[name] is None:
                bad.append("mail %d: no %s" % (i, name))
        if m.defects or any(m[h].defects for h in m.keys() if hasattr(m[h], "defects")):
            bad.append("mail %d: defects %r" % (i, m.defects))
        if e["from"] not in str(m["From"]):
            bad.append("mail %d: From %r" % (i, str(m["From"])))
        if e["to"] is None:
            if m["To"] is not None:
                bad.append("mail %d: To %r" % (i, str(m["To"])))
        elif m["To"] is None or e["to"] not in str(m["To"]):
            bad.append("mail %d: To %r" % (i, m["To"]))
        date = m["Date"].datetime
        if date != datetime.datetime.fromisoformat(e["date"]) or date.utcoffset() != datetime.timedelta(hours=9):
            bad.append("mail %d: Date %s" % (i, m["Date"]))
        if str(m["Subject"]) != e["subject"]:
            bad.append("mail %d: Subject %r" % (i, str(m["Subject"])))
        if m.get_content_type() != "text/plain" or m.get_content_charset() != "utf-8":
            bad.append("mail %d: content type %s" % (i, m["Content-Type"]))
        body = m.get_content()
        body = re.sub(r"(?m)^>(>*From )", r"\1", body)
        if body != e["body"]:
            bad.append("mail %d: body %r, expected %r" % (i, body, e["body"]))
        if bool(m["X-QOVRIM-Date"]) != e["undated"]:
            bad.append("mail %d: X-QOVRIM-Date %r" % (i, m["X-QOVRIM-Date"]))
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
