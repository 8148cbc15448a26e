/*
 * Encodes a bitmap as a one-component JPEG through libjpeg's in-memory destination. libjpeg
 * reports a fatal error by calling error_exit, which here long-jumps back into EncodeGrayJpeg
 * instead of ending the process, and output_message is silenced. Each row is turned into 8-bit
 * luminance in one reused line buffer before it goes to the compressor. The compressed bytes are
 * copied out before libjpeg's memory is freed.
 */
#include "export/pdf/gray_jpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "base/error.h"

namespace lapora {

namespace {

// mgr must stay the first member: cinfo->err points at it, and ErrorExit casts that pointer back
// to the whole struct to reach the jump buffer.
struct ErrorManager {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void Silent(j_common_ptr) {}

}  // namespace

std::vector<std::uint8_t> EncodeGrayJpeg(const TBitmap& bmp, int quality) {
  if (bmp.Empty()) throw EStreamError("Cannot save an empty picture");
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = ErrorExit;
  err.mgr.output_message = Silent;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> line(std::size_t(bmp.Width()));
  std::vector<std::uint8_t> out;
  volatile bool failed = false;
  if (setjmp(err.jump)) {
    failed = true;
  } else {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = JDIMENSION(bmp.Width());
    cinfo.image_height = JDIMENSION(bmp.Height());
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < bmp.Height(); ++y) {
      const std::uint32_t* s = bmp.Row(y);
      for (int x = 0; x < bmp.Width(); ++x)
        line[std::size_t(x)] = std::uint8_t(
            (299 * GetRValue(s[x]) + 587 * GetGValue(s[x]) + 114 * GetBValue(s[x]) + 500) / 1000);
      JSAMPROW row = line.data();
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(mem, mem + size);
  }
  // Reached both on success and after a long jump, so the compressor and the memory buffer are
  // released on either path before the error is raised.
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  if (failed) throw EStreamError("Cannot write JPEG");
  return out;
}

}  // namespace lapora
