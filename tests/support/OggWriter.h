// Ogg Vorbis files written by the tests themselves, with whatever signal
// each suite needs.
#pragma once

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace norvitest {

// Gives one frame's samples, out[channel], for frames 0, 1, 2... in order.
using OggFrameFill = std::function<void(long frame, float* out)>;

// Encodes `frames` frames at VBR `quality` into one logical stream.
inline bool EncodeOgg(const std::string& path, int channels, long rate, long frames,
                      float quality, int serial, const OggFrameFill& fill) {
  // If the file cannot be opened, nothing from libvorbis has been set up yet, so returning at once
  // leaves nothing to clear.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // A nonzero result means libvorbis refused this mix of channels, rate and quality; only `vi` and
  // the file exist at this point, so only they are released.
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    std::fclose(f);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_page og;
  ogg_packet op, header, comments, codebooks;
  // A page goes out as its header bytes followed by its body bytes, in that order.
  auto writePage = [&] {
    std::fwrite(og.header, 1, size_t(og.header_len), f);
    std::fwrite(og.body, 1, size_t(og.body_len), f);
  };
  // The three header packets must lead the stream in this order, and the flush puts them on pages
  // of their own before any audio is queued.
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  while (ogg_stream_flush(&os, &og)) writePage();

  // Scratch space for one frame, one sample per channel; `fill` writes `out[0]` up to
  // `out[channels - 1]`.
  std::vector<float> frame(static_cast<size_t>(channels));
  long done = 0;
  bool eos = false;
  while (!eos) {
    // At most 1024 frames per pass: for 2500 frames the passes take 1024, 1024 and 452, and the
    // next pass gets 0 and ends the input.
    const long n = std::min(1024L, frames - done);
    if (n > 0) {
      float** in = vorbis_analysis_buffer(&vd, int(n));
      for (long i = 0; i < n; ++i) {
        fill(done + i, frame.data());
        for (int c = 0; c < channels; ++c) in[c][i] = frame[size_t(c)];
      }
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    } else {
      // Writing zero frames tells libvorbis the input is over, so its last packet carries the
      // end-of-stream flag.
      vorbis_analysis_wrote(&vd, 0);
    }
    // Every finished block is analysed and passed through bitrate management before its packets
    // can be taken out.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          writePage();
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    // The input has ended but no written page carried the end-of-stream flag: whatever is still
    // buffered is flushed and the loop stops, so it does not keep spinning on empty calls.
    if (n <= 0 && !eos) {
      while (ogg_stream_flush(&os, &og)) writePage();
      eos = true;
    }
  }
  // Released in the reverse order of setup; the block goes before the DSP state it was made from.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // Success depends on `fclose` as well, since it reports buffered writes that failed.
  return std::fclose(f) == 0;
}

}  // namespace norvitest
