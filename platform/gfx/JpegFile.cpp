// JPEG over libjpeg-turbo with a source of our own: the end of the file
// hands libjpeg an end marker, as usual, so that it stops, and then fails
// the picture, which a cut file does not hold whole. libjpeg's errors come
// back through longjmp; its warnings about damaged data are kept quiet and
// the picture it makes of such data is kept. A progressive file may not
// make libjpeg pass over the whole picture more than kMaxScans times.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>  // after the two it needs

#include "platform/gfx/ImageDecoders.h"

namespace plat::gfx {

namespace {

constexpr int kMaxScans = 1000;
constexpr std::size_t kChunk = 4096;

struct Job {
  jpeg_source_mgr source;
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf failed;
  SDL_RWops* rw;
  std::uint8_t buffer[kChunk];
  bool cut = false;
};

Job& job(j_common_ptr cinfo) { return *static_cast<Job*>(cinfo->client_data); }

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  Job& j = job(reinterpret_cast<j_common_ptr>(cinfo));
  std::size_t got = j.cut ? 0 : SDL_RWread(j.rw, j.buffer, 1, kChunk);
  if (got == 0) {
    j.cut = true;
    j.buffer[0] = 0xFF;
    j.buffer[1] = JPEG_EOI;
    got = 2;
  }
  j.source.next_input_byte = j.buffer;
  j.source.bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  Job& j = job(reinterpret_cast<j_common_ptr>(cinfo));
  while (count > 0 && !j.cut) {
    if (static_cast<std::size_t>(count) <= j.source.bytes_in_buffer) {
      j.source.next_input_byte += count;
      j.source.bytes_in_buffer -= static_cast<std::size_t>(count);
      return;
    }
    count -= static_cast<long>(j.source.bytes_in_buffer);
    fillInput(cinfo);
  }
}

[[noreturn]] void fail(j_common_ptr cinfo) { std::longjmp(job(cinfo).failed, 1); }
void quiet(j_common_ptr) {}

void countScans(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) fail(cinfo);
}

// Adobe's CMYK as libjpeg hands it over: each value already inverted.
std::uint32_t fromCmyk(const std::uint8_t* p) {
  const std::uint32_t k = p[3];
  return 0xFF000000u | (p[0] * k / 255) << 16 | (p[1] * k / 255) << 8 | (p[2] * k / 255);
}

}  // namespace

SDL_Surface* decodeJpeg(SDL_RWops* rw, std::uint32_t maxSide) {
  Job j;
  j.rw = rw;
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&j.errors);
  j.errors.error_exit = fail;
  j.errors.output_message = quiet;
  // Set before the first call that can fail, and freed on every way out.
  SDL_Surface* volatile out = nullptr;
  std::vector<std::uint8_t>* volatile cmyk = nullptr;
  if (setjmp(j.failed)) {
    jpeg_destroy_decompress(&cinfo);
    SDL_FreeSurface(out);
    delete cmyk;
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &j;
  j.source.init_source = initSource;
  j.source.fill_input_buffer = fillInput;
  j.source.skip_input_data = skipInput;
  j.source.resync_to_restart = jpeg_resync_to_restart;
  j.source.term_source = termSource;
  j.source.bytes_in_buffer = 0;
  j.source.next_input_byte = nullptr;
  cinfo.src = &j.source;
  j.progress.progress_monitor = countScans;
  cinfo.progress = &j.progress;

  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || j.cut || cinfo.image_width == 0 ||
      cinfo.image_height == 0 || cinfo.image_width > maxSide || cinfo.image_height > maxSide)
    fail(reinterpret_cast<j_common_ptr>(&cinfo));
  const bool fourInks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = fourInks ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA bytes are ARGB8888
  jpeg_start_decompress(&cinfo);
  out = newArgbSurface(cinfo.output_width, cinfo.output_height);
  if (!out) fail(reinterpret_cast<j_common_ptr>(&cinfo));
  if (fourInks) cmyk = new std::vector<std::uint8_t>(std::size_t{cinfo.output_width} * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint32_t* row = argbRow(out, cinfo.output_scanline);
    JSAMPROW target = fourInks ? cmyk->data() : reinterpret_cast<JSAMPROW>(row);
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) fail(reinterpret_cast<j_common_ptr>(&cinfo));
    if (fourInks)
      for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
        row[x] = fromCmyk(cmyk->data() + std::size_t{x} * 4);
  }
  jpeg_finish_decompress(&cinfo);
  // A file that ended before its end marker lost part of the picture.
  if (j.cut) fail(reinterpret_cast<j_common_ptr>(&cinfo));
  jpeg_destroy_decompress(&cinfo);
  delete cmyk;
  return out;
}

}  // namespace plat::gfx
