"""One module per kind of page. Each builds one context (plain data that
JSON can hold) from a served file; the application renders it as a page
or returns it from the API, so that the two always agree."""
