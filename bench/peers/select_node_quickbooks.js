#!/usr/bin/env node
// The select of the benchmark done with node-quickbooks, an SDK others wrote: the first 1000
// invoices ordered by Id, printed as varmo prints them by default (TSV of Id, the customer's
// name and Balance, one line per invoice).
//
// node-quickbooks knows only Intuit's two hosts: it takes the sandbox one from the constant
// QuickBooks.V3_ENDPOINT_BASE_URL when the sandbox flag is set. We replace that constant with
// varmo-sandbox's base before the client is built; nothing else of the SDK is touched.
//
// Environment: QBO_BASE (http://127.0.0.1:PORT), QBO_REALM, QBO_TOKEN (an access token).
'use strict';
const QuickBooks = require('node-quickbooks');

const base = process.env.QBO_BASE;
QuickBooks.V3_ENDPOINT_BASE_URL = base.replace(/\/+$/, '') + '/v3/company/';

const qbo = new QuickBooks({
  consumerKey: 'unused', consumerSecret: 'unused', token: process.env.QBO_TOKEN,
  realmId: process.env.QBO_REALM, useSandbox: true, debug: false, minorversion: 75,
  oauthversion: '2.0',
});

qbo.findInvoices('ORDER BY Id StartPosition 1 MaxResults 1000', (err, data) => {
  if (err) {
    process.stderr.write('node-quickbooks: ' + JSON.stringify(err.Fault || err.message || err) + '\n');
    process.exit(1);
  }
  const invoices = (data.QueryResponse && data.QueryResponse.Invoice) || [];
  const lines = invoices.map((inv) => {
    const customer = inv.CustomerRef ? (inv.CustomerRef.name || inv.CustomerRef.value) : '';
    return inv.Id + '\t' + customer + '\t' + inv.Balance;
  });
  process.stdout.write(lines.join('\n') + '\n');
});
