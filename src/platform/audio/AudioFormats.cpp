/*
 * Converts sound data between stored and float or 16-bit samples, and reads and writes two binary
 * containers: a bank of sub-sounds and a keyed project of events. Both parsers pull fields through
 * a bounds-checked Reader, and the writers lay the same fields down in the same order with the Put
 * helpers, so a format change must touch both sides. Problems come back as false with a line of
 * text made by Set. A sub-sound goes from ReadBank to DecodeSubSound, which picks the codec by
 * format. A project is parsed without sight of its bank, so CheckProjectAgainstBank has to follow
 * once both are loaded.
 */
#include "platform/audio/AudioFormats.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace paudio {
namespace {

// Sized to stop hostile files from asking for huge tables before the bytes run out.
constexpr uint32_t kMaxNameLength = 1024;
// ReadProject refuses a parameter with more points than this even when the bytes for them are
// present.
constexpr uint32_t kMaxCurvePoints = 256;

// Little-endian cursor over bytes it does not own, which must outlive it. m_at stays at or below
// m_size, so the subtraction m_size - m_at cannot wrap. A failed read sets m_failed for good but
// does not block later reads, so a caller may skip single results and ask Failed() at the end of a
// group.
class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool U8(uint8_t* v) {
    if (m_size - m_at < 1) return Fail();
    *v = m_bytes[m_at++];
    return true;
  }
  // Built byte by byte, so neither the host's byte order nor the alignment of the source matters.
  // On failure *v keeps its old value and the position stays put.
  bool U32(uint32_t* v) {
    if (m_size - m_at < 4) return Fail();
    *v = uint32_t(m_bytes[m_at]) | uint32_t(m_bytes[m_at + 1]) << 8 |
         uint32_t(m_bytes[m_at + 2]) << 16 | uint32_t(m_bytes[m_at + 3]) << 24;
    m_at += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = int32_t(u);
    return true;
  }
  bool F32(float* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    // Copies the bit pattern; NaN and infinity pass through here and have to be caught by the
    // caller with FiniteAll.
    std::memcpy(v, &u, 4);
    return true;
  }
  // A 32-bit length followed by that many bytes with no terminator. The length is used up even
  // when the text itself is refused.
  bool Str(std::string* s) {
    uint32_t n;
    if (!U32(&n)) return false;
    if (n > kMaxNameLength || m_size - m_at < n) return Fail();
    s->assign(reinterpret_cast<const char*>(m_bytes + m_at), n);
    m_at += n;
    return true;
  }
  // A count whose elements take at least minBytes each must fit in what is left.
  bool Count(uint32_t* n, size_t minBytes) {
    if (!U32(n)) return false;
    // Divides instead of multiplying so that a huge count cannot overflow. With 100 bytes left and
    // 36 per element, a count of 2 passes and 3 fails. After a pass, reading the fixed part of the
    // elements cannot run out, and resizing to the count is bounded by the input size. A minBytes
    // of 0 skips the test.
    if (minBytes && *n > (m_size - m_at) / minBytes) return Fail();
    return true;
  }
  size_t At() const { return m_at; }
  bool Failed() const { return m_failed; }

 private:
  bool Fail() {
    m_failed = true;
    return false;
  }
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_at = 0;
  bool m_failed = false;
};

// Lowest byte first, the order Reader::U32 expects: 0x4B51 becomes 51 4B 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>* out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(out, u);
}
void PutStr(std::vector<uint8_t>* out, const std::string& s) {
  PutU32(out, uint32_t(s.size()));
  out->insert(out->end(), s.begin(), s.end());
}

// Formats into *error and returns false in every case, so a failure can be written as one return
// statement. A null error is allowed and drops the text; text past 255 characters is cut. The
// attribute lets the compiler check the arguments against the format.
bool Set(std::string* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Set(std::string* error, const char* format, ...) {
  if (error) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *error = line;
  }
  return false;
}

// The standard step sizes, each roughly a tenth above the last at the larger end. ImaState::index
// selects one and must stay within 0 to 88.
const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// How far the step index moves after each nibble: small differences lower it by one, large ones
// raise it by up to 8. Bit 3 is only the sign, so the second half repeats the first.
const int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Running state of one channel. Encoder and decoder must step it identically, or their samples
// drift apart until the next block header.
struct ImaState {
  int predictor = 0;
  int index = 0;
};

// Applies one nibble: bits 4, 2 and 1 add the whole, half and quarter step to a base of an eighth,
// and bit 8 makes the sum negative. At index 8 the step is 16, so nibble 5 moves the predictor by
// 2 + 16 + 4 = 22 and the index to 12, where the step is 23. Both clamps are part of the format.
inline int ImaExpand(ImaState* s, int nibble) {
  const int step = kImaSteps[s->index];
  int diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  s->predictor += (nibble & 8) ? -diff : diff;
  s->predictor = std::clamp(s->predictor, -32768, 32767);
  s->index = std::clamp(s->index + kImaIndex[nibble], 0, 88);
  return s->predictor;
}

// Finds the nibble by successive subtraction of the step, its half and its quarter. At index 8
// with predictor 0, sample 21 takes 16, leaving 5, skips 8 and takes 4, which gives nibble 5.
int ImaCompress(ImaState* s, int sample) {
  const int step = kImaSteps[s->index];
  int diff = sample - s->predictor;
  int nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) nibble |= 1;
  // Advances the state with the decoder's own arithmetic, so the next difference is measured from
  // the value the decoder will hold (22 for sample 21 above), not from the true sample. This keeps
  // rounding errors from adding up.
  ImaExpand(s, nibble);
  return nibble;
}

// A 4-byte header carries the first sample, and each later sample takes half a byte. This needs an
// odd kAdpcmBlockFrames: with an even one the division would drop the half byte that the last
// nibble needs.
constexpr size_t kAdpcmChannelBlockBytes = 4 + (kAdpcmBlockFrames - 1) / 2;

// Read position over borrowed memory for the vorbisfile callbacks. MemSeek and MemRead keep at
// within 0 to size, so size - at does not wrap.
struct MemoryFile {
  const uint8_t* bytes;
  size_t size;
  size_t at;
};
// Follows fread: returns whole items, and 0 at the end of the data.
size_t MemRead(void* dst, size_t size, size_t count, void* source) {
  MemoryFile* f = static_cast<MemoryFile*>(source);
  const size_t want = size * count;
  const size_t n = std::min(want, f->size - f->at);
  if (n == 0) return 0;
  std::memcpy(dst, f->bytes + f->at, n);
  f->at += n;
  return size ? n / size : 0;
}
// Seeking exactly to the end is allowed. A target outside the data returns -1 and leaves the
// position alone.
int MemSeek(void* source, ogg_int64_t offset, int whence) {
  MemoryFile* f = static_cast<MemoryFile*>(source);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->at) : int64_t(f->size);
  const int64_t to = base + offset;
  if (to < 0 || to > int64_t(f->size)) return -1;
  f->at = size_t(to);
  return 0;
}
long MemTell(void* source) { return long(static_cast<MemoryFile*>(source)->at); }

// Decodes to interleaved floats and succeeds only if the stream yields all sound.frames frames;
// frames beyond that are left unread. Once the stream is open, each way out has to pass through
// ov_clear.
bool DecodeVorbis(const SubSound& sound, std::vector<float>* out, std::string* error) {
  MemoryFile file{sound.data.data(), sound.data.size(), 0};
  // There is no close callback because the MemoryFile lives on this stack frame and owns nothing.
  ov_callbacks callbacks{MemRead, MemSeek, nullptr, MemTell};
  OggVorbis_File vf;
  if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0)
    return Set(error, "Vorbis stream does not open");
  const vorbis_info* info = ov_info(&vf, -1);
  if (!info || uint32_t(info->channels) != sound.channels || uint32_t(info->rate) != sound.rate) {
    ov_clear(&vf);
    return Set(error, "Vorbis stream differs from its header (channels or rate)");
  }
  // Grown as packets decode: the header's frame count is not trusted to allocate.
  out->clear();
  size_t frame = 0;
  int section = 0;
  while (frame < sound.frames) {
    float** pcm = nullptr;
    // May return fewer frames than asked for, hence the outer loop. The pcm arrays hold one
    // channel each, belong to the library and last only until the next call, so they are copied
    // out at once.
    const long n =
        ov_read_float(&vf, &pcm, int(std::min<size_t>(4096, sound.frames - frame)), &section);
    if (n == 0) break;
    // A negative result includes gaps in the data, which a player could skip; here they fail the
    // whole sound.
    if (n < 0) {
      ov_clear(&vf);
      return Set(error, "Vorbis packet %zu frames in fails to decode", frame);
    }
    out->resize((frame + size_t(n)) * sound.channels);
    for (long i = 0; i < n; ++i)
      for (uint32_t c = 0; c < sound.channels; ++c)
        (*out)[(frame + size_t(i)) * sound.channels + c] = pcm[c][i];
    frame += size_t(n);
  }
  ov_clear(&vf);
  if (frame < sound.frames)
    return Set(error, "Vorbis stream ends after %zu of %u frames", frame, sound.frames);
  return true;
}

// XOR with a stream that depends only on key and position, so the same call both scrambles and
// restores. The key must hold at least kProjectKeyLength characters. At positions 0 and 1 the
// position part is 3 and 69.
void Scramble(uint8_t* bytes, size_t size, const char* key) {
  // Position-dependent so a run of equal bytes does not show the key.
  for (size_t i = 0; i < size; ++i)
    bytes[i] ^= uint8_t(key[i % kProjectKeyLength]) ^ uint8_t((i * 131u + 7u) >> 1);
}

// Comparisons with NaN are false, so a NaN would slip past tests such as min > max. The curve and
// event checks therefore run this first.
bool FiniteAll(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// The common reflected CRC-32, with the register inverted at start and end. Empty input gives 0,
// and the text 123456789 gives 0xCBF43926.
uint32_t Crc32(const uint8_t* bytes, size_t size) {
  // Held in place, not on the heap: a block made on first use would still be
  // live at the program's exit check.
  static constexpr auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Rounds up to whole blocks, so a short last block takes full size; zero frames take no bytes.
// Widening to size_t comes before the addition, so a frame count near the 32-bit limit does not
// wrap.
size_t ImaAdpcmSize(uint32_t frames, uint32_t channels) {
  const size_t blocks = (size_t(frames) + kAdpcmBlockFrames - 1) / kAdpcmBlockFrames;
  return blocks * channels * kAdpcmChannelBlockBytes;
}

// Takes interleaved samples. Within each block the channels' parts follow one another whole,
// channel 0 first.
std::vector<uint8_t> EncodeImaAdpcm(const int16_t* pcm, uint32_t frames, uint32_t channels) {
  // Zero-filled because nibbles are ORed in below; the zeros also pad a short last block.
  std::vector<uint8_t> out(ImaAdpcmSize(frames, channels), 0);
  std::vector<ImaState> state(channels);
  size_t at = 0;
  for (uint32_t start = 0; start < frames; start += kAdpcmBlockFrames) {
    const uint32_t n = std::min(kAdpcmBlockFrames, frames - start);
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t* block = &out[at];
      at += kAdpcmChannelBlockBytes;
      ImaState& s = state[c];
      // The first sample of a block is stored exactly, which ends any drift. The step index
      // carries over from the previous block, so adaptation does not start again, and the header
      // records it for the decoder.
      s.predictor = pcm[size_t(start) * channels + c];
      block[0] = uint8_t(s.predictor & 0xFF);
      block[1] = uint8_t((s.predictor >> 8) & 0xFF);
      block[2] = uint8_t(s.index);
      block[3] = 0;
      for (uint32_t i = 1; i < n; ++i) {
        const int nibble = ImaCompress(&s, pcm[size_t(start + i) * channels + c]);
        const uint32_t k = i - 1;
        // The earlier sample goes in the low half: samples 1 and 2 share the first byte after the
        // header. DecodeImaAdpcm unpacks in the same order.
        block[4 + k / 2] |= uint8_t(nibble << ((k & 1) * 4));
      }
    }
  }
  return out;
}

// The caller provides room for frames * channels floats in out. Short input is refused before
// anything is written, but a bad step index in a later block returns false with the earlier blocks
// already filled in.
bool DecodeImaAdpcm(const uint8_t* bytes, size_t size, uint32_t frames, uint32_t channels,
                    float* out) {
  if (size < ImaAdpcmSize(frames, channels)) return false;
  constexpr float kScale = 1.f / 32768.f;
  size_t at = 0;
  for (uint32_t start = 0; start < frames; start += kAdpcmBlockFrames) {
    const uint32_t n = std::min(kAdpcmBlockFrames, frames - start);
    for (uint32_t c = 0; c < channels; ++c) {
      const uint8_t* block = bytes + at;
      at += kAdpcmChannelBlockBytes;
      // An index above 88 would read past the end of kImaSteps.
      if (block[2] > 88) return false;
      ImaState s;
      // The cast through int16_t restores the sign: bytes 00 80 give -32768, which scales to -1.
      s.predictor = int16_t(uint16_t(block[0] | block[1] << 8));
      s.index = block[2];
      float* dst = out + size_t(start) * channels + c;
      dst[0] = float(s.predictor) * kScale;
      const uint8_t* nibbles = block + 4;
      uint32_t i = 1;
      // Two samples a byte; the loop keeps the state in registers.
      for (; i + 1 < n; i += 2) {
        const uint8_t b = *nibbles++;
        dst[size_t(i) * channels] = float(ImaExpand(&s, b & 0xF)) * kScale;
        dst[size_t(i + 1) * channels] = float(ImaExpand(&s, b >> 4)) * kScale;
      }
      // Reached when the block holds an even number of frames. With n = 4, samples 1 and 2 go
      // through the loop and sample 3 is the low half of the next byte.
      if (i < n) dst[size_t(i) * channels] = float(ImaExpand(&s, *nibbles & 0xF)) * kScale;
    }
  }
  return true;
}

// Appends a complete Ogg stream to out without clearing it first. False means the encoder refused
// the combination of channels, rate and quality, and then out is untouched.
bool EncodeVorbis(const float* interleaved, uint32_t frames, uint32_t channels, uint32_t rate,
                  float quality, std::vector<uint8_t>* out) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, long(channels), long(rate), quality) != 0) {
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 0x4B51);  // fixed serial: the same input gives the same bytes
  ogg_packet header, comment, code;
  // The three header packets must enter the stream first and in this order. Flushing them before
  // any audio makes the first audio packet start on a fresh page, as Ogg Vorbis requires.
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  auto put = [&](const ogg_page& p) {
    out->insert(out->end(), p.header, p.header + p.header_len);
    out->insert(out->end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page)) put(page);
  uint32_t at = 0;
  bool done = false;
  while (!done) {
    const uint32_t n = std::min<uint32_t>(1024, frames - at);
    if (n == 0) {
      // Writing zero samples tells the encoder that the input has ended, which lets it release its
      // last blocks and mark the final packet.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, int(n));
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
          buffer[c][i] = interleaved[size_t(at + i) * channels + c];
      vorbis_analysis_wrote(&vd, int(n));
      at += n;
    }
    // One chunk of input may complete no block or several, so blocks, packets and pages are each
    // drained until none is ready.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) {
          put(page);
          if (ogg_page_eos(&page)) done = true;
        }
      }
    }
    // Ends the loop after the end-of-input pass even if no page with the end mark came out; the
    // flush below writes whatever is left.
    if (n == 0) done = true;
  }
  while (ogg_stream_flush(&os, &page)) put(page);
  // Torn down in reverse order of set-up, since the block refers to the dsp state and that to the
  // info.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return true;
}

// Clears out first and fills it only when every sub-sound has passed, so a failure leaves an empty
// bank. Data is copied, so bytes may be released afterwards.
bool ReadBank(const uint8_t* bytes, size_t size, Bank* out, std::string* error) {
  out->sounds.clear();
  if (size < 12) return Set(error, "bank header is short (%zu bytes)", size);
  if (std::memcmp(bytes, "KQSN", 4) != 0) return Set(error, "not a bank (bad magic)");
  Reader r(bytes + 4, size - 4);
  uint32_t version, count;
  // The result can be ignored, as the 12-byte minimum already covers magic, version and count.
  r.U32(&version);
  if (version != kBankVersion)
    return Set(error, "bank version %u is not %u", version, kBankVersion);
  // A sub-sound header takes at least 36 bytes.
  if (!r.Count(&count, 36)) return Set(error, "sub-sound count runs past the file");
  std::vector<SubSound> sounds(count);
  for (uint32_t i = 0; i < count; ++i) {
    SubSound& s = sounds[i];
    uint32_t format, syncCount, offset, dataSize;
    if (!r.U32(&format) || !r.U32(&s.rate) || !r.U32(&s.channels) || !r.U32(&s.frames) ||
        !r.U32(&s.loopStart) || !r.U32(&s.loopEnd) || !r.Count(&syncCount, 4))
      return Set(error, "sub-sound %u header runs past the file", i);
    s.syncMs.resize(syncCount);
    // These reads cannot fail, because Count has confirmed four bytes for each sync point.
    for (uint32_t& ms : s.syncMs) r.U32(&ms);
    if (!r.U32(&offset) || !r.U32(&dataSize))
      return Set(error, "sub-sound %u header runs past the file", i);
    if (format < 1 || format > 3)
      return Set(error, "sub-sound %u has unknown format %u", i, format);
    s.format = SampleFormat(format);
    if (s.rate == 0 || s.rate > kMaxRate) return Set(error, "sub-sound %u has rate %u", i, s.rate);
    if (s.channels == 0 || s.channels > kMaxChannels)
      return Set(error, "sub-sound %u has %u channels", i, s.channels);
    // loopEnd may equal the frame count. Since it must also lie above loopStart, a sub-sound with
    // zero frames is refused here.
    if (s.loopEnd <= s.loopStart || s.loopEnd > s.frames)
      return Set(error, "sub-sound %u loop %u..%u is empty or past its %u frames", i, s.loopStart,
                 s.loopEnd, s.frames);
    for (uint32_t k = 1; k < syncCount; ++k)
      if (s.syncMs[k] < s.syncMs[k - 1]) return Set(error, "sub-sound %u sync points unsorted", i);
    // Offsets count from the start of the file, not from the end of the headers. Testing offset
    // first keeps size - offset from wrapping.
    if (offset > size || dataSize > size - offset)
      return Set(error, "sub-sound %u data runs past the end", i);
    const size_t frames = s.frames;
    // For Vorbis the size cannot be told from the frame count, so 0 lets any length through and a
    // short stream shows up only in DecodeVorbis.
    const size_t need = s.format == SampleFormat::Pcm16      ? frames * s.channels * 2
                        : s.format == SampleFormat::ImaAdpcm ? ImaAdpcmSize(s.frames, s.channels)
                                                             : 0;
    if (dataSize < need)
      return Set(error, "sub-sound %u holds %u of %zu data bytes", i, dataSize, need);
    s.data.assign(bytes + offset, bytes + offset + dataSize);
  }
  out->sounds = std::move(sounds);
  return true;
}

std::vector<uint8_t> WriteBank(const Bank& bank) {
  std::vector<uint8_t> out{'K', 'Q', 'S', 'N'};
  PutU32(&out, kBankVersion);
  PutU32(&out, uint32_t(bank.sounds.size()));
  size_t headers = out.size();
  // Data follows all the headers, so their total must be known before the first offset is written.
  // The sum has to match the fields below: nine 32-bit values plus four bytes per sync point. One
  // sound with two sync points puts its data at 12 + 36 + 8 = 56.
  for (const SubSound& s : bank.sounds) headers += 36 + 4 * s.syncMs.size();
  size_t offset = headers;
  for (const SubSound& s : bank.sounds) {
    PutU32(&out, uint32_t(s.format));
    PutU32(&out, s.rate);
    PutU32(&out, s.channels);
    PutU32(&out, s.frames);
    PutU32(&out, s.loopStart);
    PutU32(&out, s.loopEnd);
    PutU32(&out, uint32_t(s.syncMs.size()));
    for (uint32_t ms : s.syncMs) PutU32(&out, ms);
    PutU32(&out, uint32_t(offset));
    PutU32(&out, uint32_t(s.data.size()));
    offset += s.data.size();
  }
  // Must run in the same order as the header loop, which worked out the offsets by adding up the
  // sizes.
  for (const SubSound& s : bank.sounds) out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

// Produces interleaved floats from -1 up to just below 1 for PCM and ADPCM. Sizes are checked
// again here, so a SubSound that did not come from ReadBank may be passed.
bool DecodeSubSound(const SubSound& s, std::vector<float>* out, std::string* error) {
  const size_t samples = size_t(s.frames) * s.channels;
  switch (s.format) {
    case SampleFormat::Pcm16:
      if (s.data.size() < samples * 2) return Set(error, "PCM data is short");
      out->resize(samples);
      for (size_t i = 0; i < samples; ++i)
        (*out)[i] = float(int16_t(uint16_t(s.data[2 * i] | s.data[2 * i + 1] << 8))) / 32768.f;
      return true;
    case SampleFormat::ImaAdpcm:
      out->resize(samples);
      if (!DecodeImaAdpcm(s.data.data(), s.data.size(), s.frames, s.channels, out->data()))
        return Set(error, "IMA-ADPCM block has a bad step index or is short");
      return true;
    case SampleFormat::Vorbis:
      return DecodeVorbis(s, out, error);
  }
  return Set(error, "unknown format");
}

// Climbs from the group to its root, putting each name in front: group b under a in project p
// gives p/a/b. A negative group gives the project name alone. An index past the end, or more steps
// than there are groups, as in a cycle, gives an empty string, which callers treat as an error.
std::string GroupPath(const Project& project, int32_t group) {
  std::string path;
  for (size_t guard = 0; group >= 0; ++guard) {
    if (size_t(group) >= project.groups.size() || guard > project.groups.size()) return {};
    path = "/" + project.groups[size_t(group)].name + path;
    group = project.groups[size_t(group)].parent;
  }
  return project.name + path;
}

// Checks run from the outside in: magic, version, header text, then CRC, then the fields of the
// body. Unlike ReadBank it fills out as it goes, so after false out may hold part of a project.
// Bytes left over after the last reverb are ignored.
bool ReadProject(const uint8_t* bytes, size_t size, const char* key, Project* out,
                 std::string* error) {
  *out = Project{};
  if (size < 16) return Set(error, "project header is short (%zu bytes)", size);
  if (std::memcmp(bytes, "KQEV", 4) != 0) return Set(error, "not an event project (bad magic)");
  Reader head(bytes + 4, size - 4);
  uint32_t version, headerLength, bodyLength, crc;
  head.U32(&version);
  if (version != kProjectVersion)
    return Set(error, "project version %u is not %u", version, kProjectVersion);
  if (!head.Count(&headerLength, 1) || headerLength > kMaxNameLength * 2)
    return Set(error, "project header runs past the file");
  const char* text = reinterpret_cast<const char*>(bytes + 12);
  const std::string header(text, headerLength);
  // The body length and CRC sit just after the text, which starts at byte 12, so the body starts
  // at 20 plus the text length: byte 50 for 30 characters.
  Reader rest(bytes + 12 + headerLength, size - 12 - headerLength);
  if (!rest.U32(&bodyLength) || !rest.U32(&crc) || bodyLength > size - 20 - headerLength)
    return Set(error, "project body runs past the file");
  // One byte more than the 128 that sscanf may store, for the terminator.
  char name[129] = {}, bank[129] = {};
  if (std::sscanf(header.c_str(), "project %128s bank %128s", name, bank) != 2)
    return Set(error, "project header text is not 'project NAME bank NAME'");
  // The bank's name becomes a file name beside the project: plain names only.
  for (const char* text : {name, bank})
    for (const char* c = text; *c; ++c)
      if (!std::isalnum(uint8_t(*c)) && *c != '_' && *c != '-')
        return Set(error, "project header names '%s', which is not a plain name", text);
  out->name = name;
  out->bank = bank;
  std::vector<uint8_t> body(bytes + 20 + headerLength, bytes + 20 + headerLength + bodyLength);
  Scramble(body.data(), body.size(), key);
  // The CRC covers the restored bytes, so Scramble has to run first; a wrong key then fails here
  // instead of giving nonsense fields.
  if (Crc32(body.data(), body.size()) != crc)
    return Set(error, "project body fails its CRC (wrong key or damaged)");

  Reader r(body.data(), body.size());
  uint32_t n;
  if (!r.Count(&n, 8)) return Set(error, "category count runs past the body");
  out->categories.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    ProjectCategory& c = out->categories[i];
    if (!r.Str(&c.name) || !r.I32(&c.parent)) return Set(error, "category %u is cut short", i);
    // The first category must be the root, with a negative parent, and each later one must name a
    // category before it. That order rules out cycles without a separate walk.
    if ((i == 0) != (c.parent < 0) || c.parent >= int32_t(i))
      return Set(error, "category '%s' names parent %d", c.name.c_str(), c.parent);
  }
  if (!r.Count(&n, 8)) return Set(error, "group count runs past the body");
  out->groups.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    ProjectGroup& g = out->groups[i];
    if (!r.Str(&g.name) || !r.I32(&g.parent)) return Set(error, "group %u is cut short", i);
    // A group, unlike a category, may name a parent further down the list, so cycles are possible.
    // They can be found only once all groups are read, which the next loop does.
    if (g.parent >= int32_t(n) || g.parent < -1)
      return Set(error, "group '%s' names a missing parent %d", g.name.c_str(), g.parent);
  }
  for (uint32_t i = 0; i < n; ++i)
    if (GroupPath(*out, int32_t(i)).empty())
      return Set(error, "group '%s' has a cyclic path", out->groups[i].name.c_str());
  if (!r.Count(&n, 40)) return Set(error, "event count runs past the body");
  out->events.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    ProjectEvent& e = out->events[i];
    uint8_t flags;
    uint32_t layers, params;
    if (!r.I32(&e.id) || !r.Str(&e.path) || !r.U8(&flags) || !r.F32(&e.minDistance) ||
        !r.F32(&e.maxDistance) || !r.F32(&e.volume) || !r.I32(&e.category) || !r.I32(&e.group) ||
        !r.Count(&layers, 8))
      return Set(error, "event %u is cut short", i);
    // The same bits WriteProject packs: 5 means is3D and loops. Higher bits are ignored.
    e.is3D = flags & 1;
    e.headRelative = flags & 2;
    e.loops = flags & 4;
    e.programmer = flags & 8;
    e.layers.resize(layers);
    for (WaveLayer& l : e.layers) r.U32(&l.subSound), r.F32(&l.volume);
    if (!r.Count(&params, 8)) return Set(error, "event '%s' is cut short", e.path.c_str());
    e.params.resize(params);
    for (ProjectParameter& p : e.params) {
      uint32_t points;
      if (!r.Str(&p.name) || !r.Count(&points, 8) || points > kMaxCurvePoints)
        return Set(error, "event '%s' parameter is cut short", e.path.c_str());
      p.curve.resize(points);
      for (CurvePoint& c : p.curve) r.F32(&c.x), r.F32(&c.y);
      // Equal x values are allowed, so a curve can jump at one point; only a step backwards is
      // refused.
      for (size_t k = 0; k < p.curve.size(); ++k)
        if (!FiniteAll({p.curve[k].x, p.curve[k].y}) || (k && p.curve[k].x < p.curve[k - 1].x))
          return Set(error, "event '%s' parameter '%s' has a non-finite or unsorted curve point",
                     e.path.c_str(), p.name.c_str());
    }
    if (r.Failed()) return Set(error, "event '%s' is cut short", e.path.c_str());
    if (!FiniteAll({e.minDistance, e.maxDistance, e.volume}) || e.minDistance < 0.f)
      return Set(error, "event '%s' has a non-finite or negative distance or volume",
                 e.path.c_str());
    if (e.minDistance > e.maxDistance)
      return Set(error, "event '%s' has min distance %g above max %g", e.path.c_str(),
                 double(e.minDistance), double(e.maxDistance));
    if (e.category < 0 || size_t(e.category) >= out->categories.size())
      return Set(error, "event '%s' names a missing category %d", e.path.c_str(), e.category);
    const std::string groupPath = GroupPath(*out, e.group);
    // The path must be the group's path, a slash and more. For group p/a, p/a/hit passes, while
    // p/ab/hit shares the prefix but fails the slash test.
    if (groupPath.empty() || e.path.size() <= groupPath.size() ||
        e.path.compare(0, groupPath.size(), groupPath) != 0 || e.path[groupPath.size()] != '/')
      return Set(error, "event '%s' has a dangling group path", e.path.c_str());
    for (uint32_t k = 0; k < i; ++k)
      if (out->events[k].id == e.id) return Set(error, "event id %d is used twice", e.id);
  }
  if (!r.Count(&n, 20)) return Set(error, "reverb count runs past the body");
  out->reverbs.resize(n);
  for (ReverbPreset& v : out->reverbs) {
    if (!r.Str(&v.name) || !r.I32(&v.preset) || !r.F32(&v.room) || !r.F32(&v.decayTime) ||
        !r.F32(&v.wetLevel))
      return Set(error, "reverb preset is cut short");
    if (!FiniteAll({v.room, v.decayTime, v.wetLevel}))
      return Set(error, "reverb '%s' has a non-finite value", v.name.c_str());
  }
  return true;
}

// The field order must mirror ReadProject exactly, as nothing in the body names its fields. No
// limits are checked here: a project that breaks the reader's rules is still written and then
// refused on loading.
std::vector<uint8_t> WriteProject(const Project& p, const char* key) {
  std::vector<uint8_t> body;
  PutU32(&body, uint32_t(p.categories.size()));
  for (const ProjectCategory& c : p.categories)
    PutStr(&body, c.name), PutU32(&body, uint32_t(c.parent));
  PutU32(&body, uint32_t(p.groups.size()));
  for (const ProjectGroup& g : p.groups) PutStr(&body, g.name), PutU32(&body, uint32_t(g.parent));
  PutU32(&body, uint32_t(p.events.size()));
  for (const ProjectEvent& e : p.events) {
    PutU32(&body, uint32_t(e.id));
    PutStr(&body, e.path);
    body.push_back(uint8_t((e.is3D ? 1 : 0) | (e.headRelative ? 2 : 0) | (e.loops ? 4 : 0) |
                           (e.programmer ? 8 : 0)));
    PutF32(&body, e.minDistance);
    PutF32(&body, e.maxDistance);
    PutF32(&body, e.volume);
    PutU32(&body, uint32_t(e.category));
    PutU32(&body, uint32_t(e.group));
    PutU32(&body, uint32_t(e.layers.size()));
    for (const WaveLayer& l : e.layers) PutU32(&body, l.subSound), PutF32(&body, l.volume);
    PutU32(&body, uint32_t(e.params.size()));
    for (const ProjectParameter& q : e.params) {
      PutStr(&body, q.name);
      PutU32(&body, uint32_t(q.curve.size()));
      for (const CurvePoint& c : q.curve) PutF32(&body, c.x), PutF32(&body, c.y);
    }
  }
  PutU32(&body, uint32_t(p.reverbs.size()));
  for (const ReverbPreset& v : p.reverbs) {
    PutStr(&body, v.name);
    PutU32(&body, uint32_t(v.preset));
    PutF32(&body, v.room);
    PutF32(&body, v.decayTime);
    PutF32(&body, v.wetLevel);
  }
  // The names must be non-empty and made of letters, digits, _ or -, at most 128 long, or
  // ReadProject will not accept the text. Its sscanf format matches these line breaks as white
  // space.
  const std::string header = "project " + p.name + "\nbank " + p.bank + "\n";
  std::vector<uint8_t> out{'K', 'Q', 'E', 'V'};
  PutU32(&out, kProjectVersion);
  PutU32(&out, uint32_t(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  PutU32(&out, uint32_t(body.size()));
  // Taken before Scramble changes the body in place, since the reader compares it after restoring
  // the bytes.
  PutU32(&out, Crc32(body.data(), body.size()));
  Scramble(body.data(), body.size(), key);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Layers refer to sub-sounds by position, so reordering a bank changes what events play without
// failing this test; it only catches indexes past the end.
bool CheckProjectAgainstBank(const Project& project, const Bank& bank, std::string* error) {
  for (const ProjectEvent& e : project.events)
    for (const WaveLayer& l : e.layers)
      if (l.subSound >= bank.sounds.size())
        return Set(error, "event '%s' layer names missing sub-sound %u (bank holds %zu)",
                   e.path.c_str(), l.subSound, bank.sounds.size());
  return true;
}

}  // namespace paudio
