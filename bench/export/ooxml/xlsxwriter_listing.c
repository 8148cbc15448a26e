/* The listing written with libxlsxwriter in its constant-memory mode: `rows`
   rows of `cols` strings, the same texts the XLSX benchmark's report prints.
   Returns 0 on success. */
#include <stdio.h>
#include <xlsxwriter.h>

int xlsxwriter_listing(const char* path, int rows, int cols) {
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
  lxw_workbook* wb = workbook_new_opt(path, &options);
  if (!wb) return -1;
  lxw_worksheet* ws = workbook_add_worksheet(wb, NULL);
  char text[64];
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      snprintf(text, sizeof text, "Row %d item %d value %d", r, c, (r * 13 + c) % 1000);
      worksheet_write_string(ws, (lxw_row_t)r, (lxw_col_t)c, text, NULL);
    }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : -1;
}
