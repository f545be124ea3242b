#!/usr/bin/python3
"""The select of the benchmark done with Python's requests: the first 1000 invoices ordered by
Id, printed as varmo prints them by default (TSV of Id, the customer's name and Balance, one
line per invoice).

Environment: QBO_BASE (http://127.0.0.1:PORT), QBO_REALM, QBO_TOKEN (an access token).
"""
import os
import sys

import requests

base = os.environ["QBO_BASE"].rstrip("/")
answer = requests.get(
    f"{base}/v3/company/{os.environ['QBO_REALM']}/query",
    params={"query": "SELECT * FROM invoice  ORDER BY Id StartPosition 1 MaxResults 1000", "minorversion": "75"},
    headers={"Accept": "application/json", "Authorization": "Bearer " + os.environ["QBO_TOKEN"]},
    timeout=60,
)
if answer.status_code != 200:
    sys.exit(f"requests: HTTP {answer.status_code}: {answer.text[:200]}")
lines = []
for invoice in answer.json()["QueryResponse"].get("Invoice", []):
    customer = invoice.get("CustomerRef") or {}
    lines.append(f"{invoice['Id']}\t{customer.get('name', customer.get('value', ''))}\t{float(invoice['Balance'])}")
sys.stdout.write("\n".join(lines) + "\n")
