// Ogg Vorbis files made by the tests themselves, and reference decodes of
// them read straight through the decoder, against which the engine's ring
// and what the mixer plays are compared byte for byte.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/audio/OggDecoder.h"

namespace aeng {

// A tone sweeping from 200 Hz upwards (amplitude 0.3), so that every
// second of it differs from every other.
inline bool EncodeSweep(const std::string& path, int channels, long rate, long frames) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0) {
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
  ogg_stream_init(&os, 7);
  ogg_page og;
  ogg_packet op, header, comments, codebooks;
  auto writePage = [&] {
    std::fwrite(og.header, 1, size_t(og.header_len), f);
    std::fwrite(og.body, 1, size_t(og.body_len), f);
  };
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  while (ogg_stream_flush(&os, &og)) writePage();

  double phase = 0;
  long done = 0;
  bool eos = false;
  while (!eos) {
    const long n = std::min(1024L, frames - done);
    if (n > 0) {
      float** in = vorbis_analysis_buffer(&vd, int(n));
      for (long i = 0; i < n; ++i) {
        const double hz = 200.0 + 300.0 * double(done + i) / double(rate);
        phase += 2 * M_PI * hz / double(rate);
        for (int c = 0; c < channels; ++c) in[c][i] = float(0.3 * std::sin(phase + c));
      }
      vorbis_analysis_wrote(&vd, int(n));
      done += n;
    } else {
      vorbis_analysis_wrote(&vd, 0);
    }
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
    if (n <= 0 && !eos) {
      while (ogg_stream_flush(&os, &og)) writePage();
      eos = true;
    }
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(f) == 0;
}

// Every byte the decoder gives from `from` seconds (0: the start) on.
inline std::string DecodeFrom(const std::string& path, double from) {
  platform::audio::OggDecoder d;
  if (d.open(path.c_str()) != 0) return {};
  if (from > 0 && d.seekTime(from) != 0) return {};
  std::string pcm;
  char chunk[4096];
  for (;;) {
    long got = d.read(chunk, sizeof chunk);
    if (got == platform::audio::OggDecoder::HOLE) continue;
    if (got <= 0) break;
    pcm.append(chunk, size_t(got));
  }
  return pcm;
}

}  // namespace aeng
