#include "wav_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavlinor {
namespace {

constexpr std::size_t MaxChunks = 10000;

using Name = std::array<std::uint8_t, 4>;
constexpr Name Riff{'R', 'I', 'F', 'F'}, Wave{'W', 'A', 'V', 'E'}, Fmt{'f', 'm', 't', ' '}, Data{'d', 'a', 't', 'a'},
    Smpl{'s', 'm', 'p', 'l'};
// A smpl chunk's header; its loop count at 28, the bytes of sampler data
// after the loops at 32.
constexpr std::size_t SamplerHeaderBytes = 36;

std::uint32_t Le(const std::uint8_t* b, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Append(std::vector<std::uint8_t>& out, const Name& name, std::uint32_t size) {
  out.insert(out.end(), name.begin(), name.end());
  out.resize(out.size() + 4);
  PutLe(out, out.size() - 4, size, 4);
}

struct Chunk {
  Name name{};
  std::uint64_t at = 0;    // where its bytes start
  std::uint64_t size = 0;  // as its header says
  std::uint64_t End() const { return at + size + (size & 1); }  // padded to an even size
};

// The chunk whose header is at `at`; nothing where the file ends first.
std::optional<Chunk> ChunkAt(SoundSource& source, std::uint64_t at) {
  std::uint8_t header[8];
  if (at > source.Size() || source.ReadAt(static_cast<std::size_t>(at), header, 8) != 8) return std::nullopt;
  Chunk c;
  std::memcpy(c.name.data(), header, 4);
  c.at = at + 8;
  c.size = Le(header + 4, 4);
  return c;
}

// The format's wave format tag.
std::uint16_t Tag(const std::vector<std::uint8_t>& f) { return static_cast<std::uint16_t>(Le(f.data(), 2)); }

// Sets the fields libsndfile would refuse to what SDL's loader made of them
// (see PlainHead).
std::vector<std::uint8_t> Normalised(std::vector<std::uint8_t> f) {
  const std::optional<std::size_t> fit = SamplesPerBlockThatFit(f);
  if (!fit) return f;
  switch (Tag(f)) {
    case 0x0002:  // MS ADPCM: samples per block at 18, after 2 bytes of cbSize
      if (f.size() >= 22 && Le(f.data() + 18, 2) == 0) PutLe(f, 18, static_cast<std::uint32_t>(*fit), 2);
      break;
    case 0x0011:  // IMA ADPCM: cbSize, which must say 2 or more, then the samples per block
      if (f.size() < 20 || Le(f.data() + 16, 2) < 2 || Le(f.data() + 18, 2) == 0) {
        f.resize(std::max<std::size_t>(f.size(), 20));
        PutLe(f, 16, 2, 2);
        PutLe(f, 18, static_cast<std::uint32_t>(*fit), 2);
      }
      break;
    default:
      break;
  }
  return f;
}

// The smpl chunk `s` as PlainHead writes it (see there); empty if it is too
// short for its header.
std::vector<std::uint8_t> SamplerOf(std::vector<std::uint8_t> s) {
  if (s.size() < SamplerHeaderBytes) return {};
  const std::size_t loops =
      std::min<std::size_t>({Le(s.data() + 28, 4), (s.size() - SamplerHeaderBytes) / 24, MaxWavSamplerLoops});
  s.resize(SamplerHeaderBytes + 24 * loops);
  PutLe(s, 28, static_cast<std::uint32_t>(loops), 4);
  PutLe(s, 32, 0, 4);
  return s;
}

}  // namespace

std::optional<WavLayout> FindWavChunks(SoundSource& source, RiffSize riffSize) {
  const std::size_t size = source.Size();
  // The RIFF header's own chunk: its bytes start with the form, "WAVE". A
  // file may also start at the form, with no RIFF header and so no size.
  std::optional<Chunk> riff = ChunkAt(source, 0);
  if (!riff) return std::nullopt;
  if (riff->name == Riff) {
    Name form{};
    if (source.ReadAt(8, form.data(), 4) != 4 || form != Wave) return std::nullopt;
  } else if (riff->name == Wave) {
    riff->at = 0;
    riff->size = 0;
  } else {
    return std::nullopt;
  }
  // A RIFF size of 0 was never filled in: the walk goes on to the file's end.
  const bool bounded = riff->size != 0 && riffSize == RiffSize::Bounds;
  const std::uint64_t end = riff->at + (bounded ? riff->size : std::uint64_t{UINT32_MAX});

  std::optional<Chunk> fmt, data, sampler;
  Chunk last{.at = riff->at + 4};
  for (std::size_t n = 0; !(fmt && data && sampler) && end > last.End(); ++n) {
    if (n == MaxChunks) {
      if (fmt && data) break;  // the sound is found; its loops are not worth the search
      return std::nullopt;
    }
    const std::optional<Chunk> next = ChunkAt(source, last.End());
    if (!next) break;  // the file ends: what was found is what there is
    last = *next;
    if (last.name == Fmt && !fmt) {
      if (data) return std::nullopt;
      fmt = last;
    } else if (last.name == Data && !data) {
      data = last;
    } else if (last.name == Smpl && !sampler) {
      sampler = last;
    }
  }
  if (!fmt || !data) return std::nullopt;
  if (riff->size == 8 && data->size == 0) data->size = size - data->at;  // a header never finished

  WavLayout layout;
  layout.format.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fmt->size, MaxWavFormatBytes)));
  layout.format.resize(source.ReadAt(static_cast<std::size_t>(fmt->at), layout.format.data(), layout.format.size()));
  layout.dataAt = static_cast<std::size_t>(std::min<std::uint64_t>(data->at, size));
  layout.dataBytes = static_cast<std::size_t>(std::min<std::uint64_t>(data->size, size - layout.dataAt));
  if (sampler && sampler->size >= SamplerHeaderBytes) {
    layout.sampler.resize(static_cast<std::size_t>(std::min<std::uint64_t>(sampler->size, MaxWavSamplerBytes)));
    layout.sampler.resize(source.ReadAt(static_cast<std::size_t>(sampler->at), layout.sampler.data(), layout.sampler.size()));
    layout.sampler = SamplerOf(std::move(layout.sampler));
  }
  return layout;
}

std::optional<std::size_t> FramesInWholeBlocks(const WavLayout& layout) {
  const std::vector<std::uint8_t> f = Normalised(layout.format);
  if (f.size() < 20) return std::nullopt;
  switch (Tag(f)) {
    case 0x0002:  // MS ADPCM
    case 0x0011:  // IMA ADPCM
    case 0x0031:  // GSM 6.10
      break;
    default:
      return std::nullopt;
  }
  const std::size_t align = Le(f.data() + 12, 2), frames = Le(f.data() + 18, 2);
  if (align == 0) return std::nullopt;
  return layout.dataBytes / align * frames;
}

std::optional<std::size_t> SamplesPerBlockThatFit(const std::vector<std::uint8_t>& f) {
  if (f.size() < 16) return std::nullopt;
  const std::uint32_t channels = Le(f.data() + 2, 2), align = Le(f.data() + 12, 2), bits = Le(f.data() + 14, 2);
  if (channels == 0 || bits == 0) return std::nullopt;
  switch (Tag(f)) {
    case 0x0002:  // MS ADPCM: a block header of 7 bytes a channel, holding 2 samples
      if (align < 7 * channels) return std::nullopt;
      return (align - 7 * channels) * 8 / (bits * channels) + 2;
    case 0x0011:  // IMA ADPCM: a block header of 4 bytes a channel, holding 1 sample
      if (align < 4 * channels) return std::nullopt;
      return (align - 4 * channels) * 8 / (bits * channels) + 1;
    default:
      return std::nullopt;
  }
}

std::vector<std::uint8_t> PlainHead(const WavLayout& layout) {
  std::vector<std::uint8_t> format = Normalised(layout.format);
  if (format.size() & 1) format.push_back(0);
  const std::vector<std::uint8_t> sampler = SamplerOf(layout.sampler);
  const std::size_t samplerBytes = sampler.empty() ? 0 : 8 + sampler.size();
  const auto dataBytes = static_cast<std::uint32_t>(
      std::min<std::size_t>(layout.dataBytes, UINT32_MAX - 64 - format.size() - samplerBytes));
  std::vector<std::uint8_t> head;
  Append(head, Riff, static_cast<std::uint32_t>(4 + 8 + format.size() + samplerBytes + 8 + dataBytes + (dataBytes & 1)));
  head.insert(head.end(), Wave.begin(), Wave.end());
  Append(head, Fmt, static_cast<std::uint32_t>(format.size()));
  head.insert(head.end(), format.begin(), format.end());
  if (!sampler.empty()) {
    Append(head, Smpl, static_cast<std::uint32_t>(sampler.size()));
    head.insert(head.end(), sampler.begin(), sampler.end());
  }
  Append(head, Data, dataBytes);
  return head;
}

}  // namespace tavlinor
