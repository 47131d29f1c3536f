// The page set's library scripts. A module of data only: the shell imports it,
// and the viewer (a classic script) imports it when it loads PDF.js itself.

// Each integrity value is the SHA-384 of the exact file the build copies from
// node_modules; a test recomputes them, so an upgrade cannot silently break loading.
export const VENDOR_SCRIPTS = Object.freeze({
  pdflib: {
    src: '/vendor/pdf-lib.min.js',
    integrity: 'sha384-weMABwrltA6jWR8DDe9Jp5blk+tZQh7ugpCsF3JwSA53WZM9/14PjS5LAJNHNjAI',
    global: 'PDFLib',
  },
  pdfjs: {
    src: '/vendor/pdf.min.js',
    integrity: 'sha384-lrb5efVIYR2lZw+OsuztHZzP9wpGNrhui+0VlpiHb/iPcZSCDT3CeETsL9EMQ8ih',
    global: 'pdfjsLib',
  },
  jszip: {
    src: '/vendor/jszip.min.js',
    integrity: 'sha384-+mbV2IY1Zk/X1p/nWllGySJSUN8uMs+gUAN10Or95UBH0fpj6GfKgPmgC5EXieXG',
    global: 'JSZip',
  },
  mammoth: {
    src: '/vendor/mammoth.browser.min.js',
    integrity: 'sha384-8NWE3bZDrmRI4IePMoQaEoLhAQ1MmRMJkdNgnGiHRFanTqsFKr0TmK6aSZvFJ/PO',
    global: 'mammoth',
  },
  xlsx: {
    src: '/vendor/xlsx.full.min.js',
    integrity: 'sha384-vtjasyidUo0kW94K5MXDXntzOJpQgBKXmE7e2Ga4LG0skTTLeBi97eFAXsqewJjw',
    global: 'XLSX',
  },
});

export const PDFJS_WORKER_SRC = '/vendor/pdf.worker.min.js';
