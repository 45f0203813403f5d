"""Reads a multipart/form-data request body back with Python's email parser.

    multipart_parts.py <body file> <content type> <folder for the file parts>

Prints one JSON list: for each part, in order, its name, file name, content
type and, for a text part, its value; a file part's content goes into the
folder under the part's name.
"""
import email.parser
import email.policy
import json
import os
import sys

body_path, content_type, out_dir = sys.argv[1:4]
with open(body_path, 'rb') as f:
    body = f.read()
head = b'MIME-Version: 1.0\r\nContent-Type: ' + content_type.encode() + b'\r\n\r\n'
message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
if not message.is_multipart() or message.defects:
    print(json.dumps({'error': [str(d) for d in message.defects]}))
    sys.exit(1)
parts = []
for part in message.iter_parts():
    name = part.get_param('name', header='content-disposition')
    filename = part.get_filename()
    payload = part.get_payload(decode=True)
    entry = {'name': name, 'filename': filename, 'type': part.get_content_type()}
    if filename is None:
        entry['value'] = payload.decode()
    else:
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(payload)
    parts.append(entry)
print(json.dumps(parts))
