/* The listing written with libharu: `pages` A4 pages of `rows` rows of
   `cols` texts in Helvetica 10 pt, compressed. Returns the file size or -1. */
#include <hpdf.h>
#include <stdio.h>

static void on_error(HPDF_STATUS e, HPDF_STATUS d, void* u) {
  (void)e;
  (void)d;
  *(int*)u = 1;
}

long haru_listing(const char* path, int pages, int rows, int cols) {
  int failed = 0;
  HPDF_Doc pdf = HPDF_New(on_error, &failed);
  if (!pdf) return -1;
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_Font font = HPDF_GetFont(pdf, "Helvetica", NULL);
  char text[64];
  for (int p = 0; p < pages; ++p) {
    HPDF_Page page = HPDF_AddPage(pdf);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    HPDF_Page_SetFontAndSize(page, font, 10);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        snprintf(text, sizeof text, "Row %d item %d value %d", p * rows + r, c, (p * 7 + r * 13 + c) % 1000);
        HPDF_Page_BeginText(page);
        HPDF_Page_TextOut(page, 30.0f + c * 105.0f, 800.0f - r * 15.0f, text);
        HPDF_Page_EndText(page);
      }
  }
  HPDF_SaveToFile(pdf, path);
  HPDF_Free(pdf);
  if (failed) return -1;
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return size;
}
