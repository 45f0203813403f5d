#!/usr/bin/env python3
# Prints what Python's own zipfile module reads from an archive, as JSON:
# the entries in order with method, mode, time and content (hex), and the
# name of the first bad entry by CRC.
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    entries = []
    for info in z.infolist():
        entries.append({
            "name": info.filename,
            "method": info.compress_type,
            "mode": info.external_attr >> 16,
            "system": info.create_system,
            "time": list(info.date_time),
            "content": z.read(info).hex(),
        })
    print(json.dumps({"entries": entries, "bad": z.testzip()}))
