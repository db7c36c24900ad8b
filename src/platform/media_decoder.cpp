// The media decoder over the system's decoding library (see media_decoder.h): the library's own
// demultiplexers and decoders for whatever a file holds, a resampler to 16-bit stereo at the
// audio layer's rate and a scaler to 32-bit frames. Packets are read on demand: asking for one
// part reads until that part has something, keeping what the other part decodes meanwhile in a
// short queue; when that queue is full the answer is "pending", so neither part can make the
// other grow without bound. Every size and count a file gives is checked before it is used. A
// file is read through its own descriptor, opened as a plain file only, and its open is bounded
// in bytes and time, so nothing in a media file's place can hold the game's one thread. Only the
// game's own containers are read, and a container's reader may open nothing beside the bytes it
// was given: a playlist or a stream description in a music file's place would otherwise make the
// game fetch and play whatever the network sends.
#include "platform/media_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "platform/os.h"

namespace {

// What one call may read before it answers "pending".
constexpr int kPacketsPerCall = 256;
// Decoded data kept for the part nobody asked for yet: containers may put many video frames
// ahead of the first sound, so the frames are bounded by count and by their bytes.
constexpr size_t kMaxQueuedFrames = 64;
constexpr size_t kMaxQueuedFrameBytes = 16u << 20;
constexpr size_t kMaxQueuedAudioBlocks = 64;
// Audio chunks hold at most this many sample frames; a block joins chunks up to that length (and
// at most one chunk more), so a ring of a second always takes one.
constexpr int kMaxBlockFrames = 4096;
// Frames larger than this are refused.
constexpr int kMaxFrameSide = 2048;
constexpr int kMaxChannels = 16;
constexpr int kIoBufferBytes = 32768;
// The open, which reads the head of the file and probes its streams, runs on the game's one
// thread: a file that never ends (a pipe, a device, gigabytes of zeros the container readers
// scan for a frame) must not hold the game. The probe reads and analyses this much, and the whole
// open stops at this many bytes read or after this time.
constexpr int64_t kProbeBytes = 5000000;
constexpr int64_t kProbeMicroseconds = 5000000;
constexpr int64_t kOpenReadLimit = int64_t(32) << 20;
constexpr auto kOpenTimeLimit = std::chrono::seconds(4);
// The containers the game's media come in: movies are MPEG program streams (or bare MPEG video),
// soundtracks MPEG audio or the advanced systems format, which also carries the spoken voice, and
// RIFF wave. None of their readers opens anything beside the file. Playlists, session and stream
// descriptions and lists of files are left out: their readers fetch what they name, from the
// network or from other files.
constexpr char kGameContainers[] = "mpeg,mpegvideo,mp3,asf,wav";
// The protocols a container's reader may open on its own: none. Every byte comes through the
// decoder's reader over its file or memory.
constexpr char kNestedProtocols[] = "";

struct AudioChunk {
  std::vector<uint8_t> bytes;
  int64_t start;
};

struct VideoEntry {
  AVFrame* frame;
  int64_t time;
};

struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t position;
};

// The bounds of an open in progress; once the open is over nothing bounds the reads.
struct OpenBounds {
  bool opening = false;
  int64_t bytesRead = 0;
  std::chrono::steady_clock::time_point deadline{};
  bool tooSlow = false;
  bool tooMuch = false;
};

// False (and marked) when the open has gone on too long or read too much.
bool WithinBounds(OpenBounds* bounds) {
  if (!bounds->opening) return true;
  if (std::chrono::steady_clock::now() > bounds->deadline) bounds->tooSlow = true;
  if (bounds->bytesRead > kOpenReadLimit) bounds->tooMuch = true;
  return !bounds->tooSlow && !bounds->tooMuch;
}

int Interrupted(void* opaque) { return WithinBounds(static_cast<OpenBounds*>(opaque)) ? 0 : 1; }

// A file read through its own descriptor, opened as a plain file only.
struct FileSource {
  int fd = -1;
  OpenBounds* bounds = nullptr;
};

int ReadFile(void* opaque, uint8_t* buffer, int size) {
  auto* source = static_cast<FileSource*>(opaque);
  if (!WithinBounds(source->bounds)) return AVERROR_EXIT;
  ssize_t got;
  do {
    got = read(source->fd, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  // The descriptor is non-blocking: a file with no bytes to give yet is a failed read, never one
  // to try again.
  if (got < 0) return AVERROR(errno == EAGAIN || errno == EWOULDBLOCK ? EIO : errno);
  if (got == 0) return AVERROR_EOF;
  if (source->bounds->opening) source->bounds->bytesRead += got;
  return static_cast<int>(got);
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat status;
    return fstat(source->fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

thread_local const char* tOpenFailure = nullptr;
// The words of a refusal that names the container.
thread_local char tRefusal[160];

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* source = static_cast<MemorySource*>(opaque);
  const size_t left = source->size - source->position;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buffer, source->data + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(source->size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(source->position); break;
    case SEEK_END: base = static_cast<int64_t>(source->size); break;
    default: return -1;
  }
  if (offset > static_cast<int64_t>(source->size) || offset < -static_cast<int64_t>(source->size)) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(source->size)) return -1;
  source->position = static_cast<size_t>(target);
  return target;
}

}  // namespace

struct MediaDecoder {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  MemorySource memory{};
  FileSource file{};
  OpenBounds bounds{};
  int audioIndex = -1;
  int videoIndex = -1;
  AVCodecContext* audio = nullptr;
  AVCodecContext* video = nullptr;
  SwrContext* resampler = nullptr;
  int resamplerRate = 0;
  int resamplerFormat = -1;
  int resamplerChannels = 0;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  uint32_t rate = kMediaDefaultAudioRate;
  uint32_t parts = 0;
  int64_t startOffset = 0;   // the file's first time, 100 ns
  int64_t frameDuration = 0; // 100 ns, 0 when unknown
  int64_t skipBefore = 0;
  int64_t nextAudioTime = 0;
  int64_t lastVideoTime = -1;
  bool endOfFile = false;
  bool drained = false;
  bool damaged = false;  // the library marked a packet it read as cut short or damaged
  std::deque<AudioChunk> audioQueue;
  std::deque<VideoEntry> videoQueue;
  size_t videoQueueBytes = 0;
  std::vector<uint8_t> audioOut;
  std::vector<uint8_t> converted;
  std::vector<uint8_t> pixels;
};

namespace {

int64_t ToUnits(int64_t value, AVRational base) {
  return av_rescale_q(value, base, AVRational{1, static_cast<int>(kMediaTimeUnitsPerSecond)});
}

size_t FrameBytes(const AVFrame* f) {
  size_t bytes = 0;
  for (int k = 0; k < AV_NUM_DATA_POINTERS && f->buf[k]; ++k) bytes += f->buf[k]->size;
  return bytes;
}

void ClearQueues(MediaDecoder* d) {
  d->audioQueue.clear();
  for (VideoEntry& e : d->videoQueue) av_frame_free(&e.frame);
  d->videoQueue.clear();
  d->videoQueueBytes = 0;
}

VideoEntry PopFrame(MediaDecoder* d) {
  VideoEntry entry = d->videoQueue.front();
  d->videoQueue.pop_front();
  d->videoQueueBytes -= std::min(d->videoQueueBytes, FrameBytes(entry.frame));
  return entry;
}

AVCodecContext* OpenCodec(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  // One thread: decoding runs on the game thread in small steps and stays reproducible.
  context->thread_count = 1;
  // No picture larger than a frame may be: the decoder refuses it before allocating.
  context->max_pixels = static_cast<int64_t>(kMaxFrameSide) * kMaxFrameSide;
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  return context;
}

bool BuildResampler(MediaDecoder* d, const AVFrame* f) {
  const int channels = f->ch_layout.nb_channels;
  if (f->sample_rate <= 0 || channels <= 0 || channels > kMaxChannels) return false;
  if (d->resampler && d->resamplerRate == f->sample_rate && d->resamplerFormat == f->format &&
      d->resamplerChannels == channels)
    return true;
  swr_free(&d->resampler);
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&in, &f->ch_layout);
  } else {
    av_channel_layout_default(&in, channels);
  }
  AVChannelLayout out{};
  av_channel_layout_default(&out, kMediaAudioChannels);
  int result = swr_alloc_set_opts2(&d->resampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(d->rate), &in,
                                   static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  // A mono source is the same signal on both sides at its own level; the library's default would
  // spread it as a centre channel, 3 dB lower on each side.
  if (result >= 0 && channels == 1) {
    static constexpr double kBothSides[kMediaAudioChannels] = {1.0, 1.0};
    result = swr_set_matrix(d->resampler, kBothSides, 1);
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (result < 0 || swr_init(d->resampler) < 0) {
    swr_free(&d->resampler);
    return false;
  }
  d->resamplerRate = f->sample_rate;
  d->resamplerFormat = f->format;
  d->resamplerChannels = channels;
  return true;
}

int64_t BlockDuration(const MediaDecoder* d, size_t bytes) {
  return static_cast<int64_t>(bytes / kMediaAudioBlockAlign) * kMediaTimeUnitsPerSecond / d->rate;
}

void QueueAudio(MediaDecoder* d, const AVFrame* f) {
  if (f->nb_samples <= 0 || !BuildResampler(d, f)) return;
  const int capacity = swr_get_out_samples(d->resampler, f->nb_samples);
  if (capacity <= 0) return;
  d->converted.resize(static_cast<size_t>(capacity) * kMediaAudioBlockAlign);
  uint8_t* out = d->converted.data();
  const int made = swr_convert(d->resampler, &out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (made <= 0) return;
  AVStream* stream = d->format->streams[d->audioIndex];
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
    // The resampler holds back a few samples; what comes out now started that much earlier.
    const int64_t delay = swr_get_delay(d->resampler, d->rate) * kMediaTimeUnitsPerSecond / d->rate;
    const int64_t time = ToUnits(f->best_effort_timestamp, stream->time_base) - d->startOffset - delay;
    // Small jitter is ignored so the blocks join without gaps.
    if (std::llabs(time - d->nextAudioTime) > kMediaTimeUnitsPerSecond / 20) d->nextAudioTime = time;
  }
  const size_t total = static_cast<size_t>(made) * kMediaAudioBlockAlign;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min(total - at, static_cast<size_t>(kMaxBlockFrames) * kMediaAudioBlockAlign);
    AudioChunk chunk{std::vector<uint8_t>(d->converted.begin() + static_cast<ptrdiff_t>(at),
                                          d->converted.begin() + static_cast<ptrdiff_t>(at + n)),
                     d->nextAudioTime};
    d->nextAudioTime += BlockDuration(d, n);
    at += n;
    if (chunk.start + BlockDuration(d, n) <= d->skipBefore) continue;
    d->audioQueue.push_back(std::move(chunk));
  }
}

void QueueVideo(MediaDecoder* d, AVFrame* f) {
  if (f->width <= 0 || f->height <= 0 || f->width > kMaxFrameSide || f->height > kMaxFrameSide) return;
  AVStream* stream = d->format->streams[d->videoIndex];
  int64_t time = 0;
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
    time = ToUnits(f->best_effort_timestamp, stream->time_base) - d->startOffset;
  } else if (d->lastVideoTime >= 0) {
    // The decoder's last frames at the end may come without a time: they follow the one before.
    time = d->lastVideoTime + d->frameDuration;
  }
  d->lastVideoTime = time;
  if (time + std::max<int64_t>(d->frameDuration, 1) <= d->skipBefore) return;
  AVFrame* copy = av_frame_alloc();
  if (!copy) return;
  av_frame_move_ref(copy, f);
  d->videoQueueBytes += FrameBytes(copy);
  d->videoQueue.push_back(VideoEntry{copy, time});
}

// Sends one packet (null: the end) to a decoder and keeps all it gives back.
void Decode(MediaDecoder* d, AVCodecContext* codec, const AVPacket* packet) {
  if (avcodec_send_packet(codec, packet) < 0 && packet) return;  // a damaged packet is skipped
  while (avcodec_receive_frame(codec, d->frame) == 0) {
    if (codec == d->audio) {
      QueueAudio(d, d->frame);
    } else {
      QueueVideo(d, d->frame);
    }
    av_frame_unref(d->frame);
  }
}

MediaReadResult Pump(MediaDecoder* d, uint32_t part) {
  for (int n = 0; n < kPacketsPerCall; ++n) {
    if (part == kMediaPartAudio && !d->audioQueue.empty()) return kMediaReadOk;
    if (part == kMediaPartVideo && !d->videoQueue.empty()) return kMediaReadOk;
    if (d->drained) return kMediaReadEnd;
    if (part == kMediaPartAudio &&
        (d->videoQueue.size() >= kMaxQueuedFrames || d->videoQueueBytes >= kMaxQueuedFrameBytes))
      return kMediaReadPending;
    if (part == kMediaPartVideo && d->audioQueue.size() >= kMaxQueuedAudioBlocks) return kMediaReadPending;
    if (d->endOfFile) {
      if (d->audio) Decode(d, d->audio, nullptr);
      if (d->video) Decode(d, d->video, nullptr);
      d->drained = true;
      continue;
    }
    const int result = av_read_frame(d->format, d->packet);
    if (result == AVERROR(EAGAIN)) return kMediaReadPending;
    if (result < 0) {
      d->endOfFile = true;
      continue;
    }
    // A file cut inside a packet gives that packet short, marked; it is still decoded as far as it goes.
    if (d->packet->flags & AV_PKT_FLAG_CORRUPT) d->damaged = true;
    if (d->packet->stream_index == d->audioIndex && d->audio) {
      Decode(d, d->audio, d->packet);
    } else if (d->packet->stream_index == d->videoIndex && d->video) {
      Decode(d, d->video, d->packet);
    }
    av_packet_unref(d->packet);
  }
  return kMediaReadPending;
}

// The library reports damaged data on stderr; a damaged file is answered by our results instead.
void Quiet() { av_log_set_level(AV_LOG_QUIET); }

// Why an open that read the file failed.
const char* BoundsFailure(const OpenBounds& bounds) {
  if (bounds.tooSlow) return "no music or movie found in its start within seconds";
  if (bounds.tooMuch) return "nothing playable in its first 32 MB";
  return "no movie or music the game can decode";
}

bool AnyPlayableStream(const AVFormatContext* format) {
  for (unsigned k = 0; k < format->nb_streams; ++k) {
    const AVStream* stream = format->streams[k];
    const AVCodecParameters* p = stream->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0 && p->ch_layout.nb_channels > 0) return true;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0 &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  }
  return false;
}

// Bounds the open of a context whose reader is set: what the probe reads and how long it may take.
void BoundOpen(MediaDecoder* d) {
  d->bounds.opening = true;
  d->bounds.deadline = std::chrono::steady_clock::now() + kOpenTimeLimit;
  d->format->probesize = kProbeBytes;
  d->format->max_analyze_duration = kProbeMicroseconds;
  d->format->interrupt_callback.callback = Interrupted;
  d->format->interrupt_callback.opaque = &d->bounds;
}

// Opens the input over the context's reader, the file's name helping to tell its container, which
// must be one of `formats`. The container is told here rather than by the library's open so that
// a refusal can say which one the file holds; the library checks the same list again, and keeps
// the container's reader from opening anything of its own.
bool OpenInput(MediaDecoder* d, const char* name, const char* formats) {
  const AVInputFormat* container = nullptr;
  if (av_probe_input_buffer2(d->io, &container, name ? name : "", d->format, 0, 0) < 0 || !container) {
    tOpenFailure = BoundsFailure(d->bounds);
    MediaDecoderClose(d);
    return false;
  }
  if (av_match_list(container->name, formats, ',') <= 0) {
    std::snprintf(tRefusal, sizeof tRefusal, "not a container the game plays: %s", container->name);
    tOpenFailure = tRefusal;
    MediaDecoderClose(d);
    return false;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", formats, 0);
  av_dict_set(&options, "protocol_whitelist", kNestedProtocols, 0);
  const bool opened = avformat_open_input(&d->format, name, container, &options) >= 0;
  av_dict_free(&options);
  if (opened) return true;
  // The library frees the context on failure, never our reader.
  d->format = nullptr;
  tOpenFailure = BoundsFailure(d->bounds);
  MediaDecoderClose(d);
  return false;
}

MediaDecoder* Finish(MediaDecoder* d, uint32_t parts, uint32_t audioRate) {
  d->rate = audioRate ? audioRate : kMediaDefaultAudioRate;
  if (avformat_find_stream_info(d->format, nullptr) < 0 || !WithinBounds(&d->bounds)) {
    tOpenFailure = BoundsFailure(d->bounds);
    MediaDecoderClose(d);
    return nullptr;
  }
  // Playing reads as far as the file goes.
  d->bounds.opening = false;
  // A file whose container was guessed from its name alone (zeros named ".mp3") has streams the
  // probe learned nothing about; with none the game could play, the file is no media at all.
  if (!AnyPlayableStream(d->format)) {
    tOpenFailure = BoundsFailure(d->bounds);
    MediaDecoderClose(d);
    return nullptr;
  }
  if (parts & kMediaPartAudio) d->audioIndex = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (parts & kMediaPartVideo) d->videoIndex = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A stream the library found but cannot decode fails the open.
  tOpenFailure = BoundsFailure(d->bounds);
  if (d->audioIndex >= 0) {
    d->audio = OpenCodec(d->format->streams[d->audioIndex]);
    if (!d->audio) return MediaDecoderClose(d), nullptr;
    d->parts |= kMediaPartAudio;
  }
  if (d->videoIndex >= 0) {
    AVStream* stream = d->format->streams[d->videoIndex];
    // A still picture attached to a sound file is no video.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      d->videoIndex = -1;
    } else {
      d->video = OpenCodec(stream);
      if (!d->video) return MediaDecoderClose(d), nullptr;
      d->parts |= kMediaPartVideo;
      const AVRational fps = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
      if (fps.num > 0 && fps.den > 0) d->frameDuration = av_rescale(kMediaTimeUnitsPerSecond, fps.den, fps.num);
    }
  }
  if (d->format->start_time != AV_NOPTS_VALUE && d->format->start_time > 0)
    d->startOffset = ToUnits(d->format->start_time, AV_TIME_BASE_Q);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame) return MediaDecoderClose(d), nullptr;
  tOpenFailure = nullptr;
  return d;
}

}  // namespace

MediaDecoder* MediaDecoderOpen(const char* path, uint32_t parts, uint32_t audioRate) {
  tOpenFailure = nullptr;
  if (!path) return nullptr;
  Quiet();
  OsReadOpen opened = OsReadOpen::kMissing;
  const int fd = OsOpenReadFd(path, &opened);
  if (fd < 0) {
    if (opened == OsReadOpen::kNotPlain) tOpenFailure = "a pipe, a device or a socket, not a plain file";
    if (opened == OsReadOpen::kFolder) tOpenFailure = "a folder, not a file";
    return nullptr;
  }
  auto* d = new (std::nothrow) MediaDecoder;
  if (!d) {
    close(fd);
    return nullptr;
  }
  d->file = FileSource{fd, &d->bounds};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  d->format = avformat_alloc_context();
  if (buffer && d->format)
    d->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &d->file, ReadFile, nullptr, SeekFile);
  if (!d->io) {
    if (buffer) av_free(buffer);
    MediaDecoderClose(d);
    return nullptr;
  }
  d->format->pb = d->io;
  d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  BoundOpen(d);
  if (!OpenInput(d, path, kGameContainers)) return nullptr;
  return Finish(d, parts, audioRate);
}

MediaDecoder* MediaDecoderOpenMemory(const uint8_t* data, size_t size, uint32_t parts, uint32_t audioRate,
                                     const char* formats) {
  tOpenFailure = nullptr;
  if (!data && size) return nullptr;
  Quiet();
  auto* d = new (std::nothrow) MediaDecoder;
  if (!d) return nullptr;
  d->memory = MemorySource{data, size, 0};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  d->format = avformat_alloc_context();
  if (buffer && d->format) d->io = avio_alloc_context(buffer, kIoBufferBytes, 0, &d->memory, ReadMemory, nullptr, SeekMemory);
  if (!d->io) {
    if (buffer) av_free(buffer);
    avformat_free_context(d->format);
    delete d;
    return nullptr;
  }
  d->format->pb = d->io;
  d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  BoundOpen(d);
  if (!OpenInput(d, nullptr, formats ? formats : kGameContainers)) return nullptr;
  return Finish(d, parts, audioRate);
}

void MediaDecoderClose(MediaDecoder* d) {
  if (!d) return;
  ClearQueues(d);
  avcodec_free_context(&d->audio);
  avcodec_free_context(&d->video);
  swr_free(&d->resampler);
  sws_freeContext(d->scaler);
  av_packet_free(&d->packet);
  av_frame_free(&d->frame);
  avformat_close_input(&d->format);
  if (d->io) {
    av_freep(&d->io->buffer);
    avio_context_free(&d->io);
  }
  if (d->file.fd >= 0) close(d->file.fd);
  delete d;
}

const char* MediaDecoderOpenFailure() { return tOpenFailure; }

uint32_t MediaDecoderParts(const MediaDecoder* d) { return d ? d->parts : 0; }

uint32_t MediaDecoderAudioRate(const MediaDecoder* d) { return d ? d->rate : 0; }
bool MediaDecoderDamaged(const MediaDecoder* d) { return d && d->damaged; }

bool MediaDecoderSeek(MediaDecoder* d, int32_t ms) {
  if (!d || ms < 0) return false;
  int64_t target = av_rescale(ms, AV_TIME_BASE, 1000);
  if (d->format->start_time != AV_NOPTS_VALUE && d->format->start_time > 0) target += d->format->start_time;
  if (avformat_seek_file(d->format, -1, INT64_MIN, target, target, 0) < 0) return false;
  if (d->audio) avcodec_flush_buffers(d->audio);
  if (d->video) avcodec_flush_buffers(d->video);
  // The resampler starts over too, so no sound from before the seek comes out after it.
  swr_free(&d->resampler);
  ClearQueues(d);
  d->endOfFile = false;
  d->drained = false;
  d->skipBefore = static_cast<int64_t>(ms) * kMediaTimeUnitsPerMs;
  d->nextAudioTime = d->skipBefore;
  d->lastVideoTime = -1;
  return true;
}

MediaReadResult MediaDecoderNextAudio(MediaDecoder* d, MediaAudioBlock* block) {
  if (!d || !block || !d->audio) return kMediaReadFailed;
  const MediaReadResult result = Pump(d, kMediaPartAudio);
  if (result != kMediaReadOk) return result;
  AudioChunk& first = d->audioQueue.front();
  d->audioOut.swap(first.bytes);
  const int64_t start = first.start;
  d->audioQueue.pop_front();
  // Codec frames are short; joined into blocks of a good length, one block a game frame keeps
  // well ahead of what plays. Only chunks that follow on without a gap are joined.
  constexpr size_t kWanted = static_cast<size_t>(kMaxBlockFrames) * kMediaAudioBlockAlign;
  while (d->audioOut.size() < kWanted) {
    if (d->audioQueue.empty() && Pump(d, kMediaPartAudio) != kMediaReadOk) break;
    const AudioChunk& next = d->audioQueue.front();
    // Durations are rounded to 100 ns, so joined chunks may differ from the sum by a few units.
    if (std::llabs(next.start - (start + BlockDuration(d, d->audioOut.size()))) > kMediaTimeUnitsPerMs) break;
    d->audioOut.insert(d->audioOut.end(), next.bytes.begin(), next.bytes.end());
    d->audioQueue.pop_front();
  }
  block->data = d->audioOut.data();
  block->bytes = static_cast<uint32_t>(d->audioOut.size());
  block->blockAlign = kMediaAudioBlockAlign;
  block->startTime = start;
  block->endTime = start + BlockDuration(d, d->audioOut.size());
  return kMediaReadOk;
}

MediaReadResult MediaDecoderNextFrame(MediaDecoder* d, int64_t due, MediaVideoFrame* frame) {
  if (!d || !frame || !d->video) return kMediaReadFailed;
  MediaReadResult result = Pump(d, kMediaPartVideo);
  if (result != kMediaReadOk) return result;
  if (d->videoQueue.front().time > due) return kMediaReadPending;
  VideoEntry entry = PopFrame(d);
  // A late caller gets the newest due frame; the ones it missed are dropped.
  while (true) {
    if (d->videoQueue.empty() && Pump(d, kMediaPartVideo) != kMediaReadOk) break;
    if (d->videoQueue.front().time > due) break;
    av_frame_free(&entry.frame);
    entry = PopFrame(d);
  }
  AVFrame* f = entry.frame;
  d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                   f->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  const int pitch = f->width * 4;
  bool ok = d->scaler != nullptr;
  if (ok) {
    d->pixels.assign(static_cast<size_t>(pitch) * static_cast<size_t>(f->height), 0);
    uint8_t* planes[4] = {d->pixels.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {pitch, 0, 0, 0};
    ok = sws_scale(d->scaler, f->data, f->linesize, 0, f->height, planes, pitches) == f->height;
  }
  if (ok) {
    *frame = MediaVideoFrame{d->pixels.data(), f->width, f->height, pitch, 32, {0xFF0000, 0x00FF00, 0x0000FF}, entry.time};
  }
  av_frame_free(&entry.frame);
  return ok ? kMediaReadOk : kMediaReadFailed;
}

// ---------------------------------------------------------------------------------------------
// Test media.

namespace {

struct Output {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  AVIOContext* io = nullptr;
  int fd = -1;
};

// The muxer writes through our own descriptor, opened by the game's one write open, instead of
// opening the path itself.
int WriteOutput(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t put = write(fd, buffer + done, static_cast<size_t>(size - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return AVERROR(put < 0 ? errno : EIO);
    done += static_cast<int>(put);
  }
  return size;
}

int64_t SeekOutput(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

bool OpenOutputFile(Output* o, const char* path) {
  o->fd = OsOpenWriteFd(path, "wb");
  if (o->fd < 0) return false;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  o->io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, &o->fd, nullptr, WriteOutput, SeekOutput) : nullptr;
  if (!o->io) {
    av_free(buffer);
    return false;
  }
  o->format->pb = o->io;
  o->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

void CloseOutput(Output* o) {
  avcodec_free_context(&o->video);
  avcodec_free_context(&o->audio);
  av_frame_free(&o->frame);
  av_packet_free(&o->packet);
  sws_freeContext(o->scaler);
  if (o->io) avio_flush(o->io);
  if (o->format) {
    o->format->pb = nullptr;
    avformat_free_context(o->format);
  }
  if (o->io) {
    av_freep(&o->io->buffer);
    avio_context_free(&o->io);
  }
  if (o->fd >= 0) close(o->fd);
  o->fd = -1;
}

bool WritePackets(Output* o, AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
  if (avcodec_send_frame(codec, frame) < 0) return false;
  while (true) {
    const int r = avcodec_receive_packet(codec, o->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    av_packet_rescale_ts(o->packet, codec->time_base, stream->time_base);
    o->packet->stream_index = stream->index;
    if (av_interleaved_write_frame(o->format, o->packet) < 0) return false;
  }
}

AVSampleFormat PickSampleFormat(const AVCodec* codec) {
  const AVSampleFormat wanted[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT};
  for (AVSampleFormat w : wanted) {
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == w) return w;
  }
  return AV_SAMPLE_FMT_NONE;
}

bool FillTone(AVFrame* frame, int64_t firstSample, int rate, int hz) {
  if (av_frame_make_writable(frame) < 0) return false;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  for (int i = 0; i < frame->nb_samples; ++i) {
    const double v = 0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(firstSample + i) / rate);
    const auto s = static_cast<int16_t>(std::lrint(v * 32767.0));
    for (int c = 0; c < channels; ++c) {
      switch (format) {
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = s; break;
        case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(frame->data[c])[i] = s; break;
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(frame->data[0])[i * channels + c] = float(v); break;
        case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(frame->data[c])[i] = float(v); break;
        default: return false;
      }
    }
  }
  return true;
}

}  // namespace

bool MediaWriteClip(const char* path, const MediaClipRecipe* recipe) {
  if (!path || !recipe || recipe->durationMs <= 0) return false;
  Quiet();
  const bool hasVideo = recipe->width > 0 && recipe->height > 0;
  const bool hasAudio = recipe->toneHz > 0;
  if (!hasVideo && !hasAudio) return false;
  if (hasVideo && (recipe->framesPerSecond <= 0 || !recipe->colours || recipe->colourCount <= 0)) return false;
  Output o;
  bool ok = avformat_alloc_output_context2(&o.format, nullptr, hasVideo ? "mpeg" : "mp3", path) >= 0;
  o.frame = av_frame_alloc();
  o.packet = av_packet_alloc();
  ok = ok && o.frame && o.packet;
  const int rate = kMediaDefaultAudioRate;
  if (ok && hasVideo) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    ok = codec && (o.video = avcodec_alloc_context3(codec)) && (o.videoStream = avformat_new_stream(o.format, nullptr));
    if (ok) {
      o.video->width = recipe->width;
      o.video->height = recipe->height;
      o.video->time_base = AVRational{1, recipe->framesPerSecond};
      o.video->framerate = AVRational{recipe->framesPerSecond, 1};
      o.video->pix_fmt = AV_PIX_FMT_YUV420P;
      o.video->gop_size = 12;
      o.video->bit_rate = 800000;
      o.video->thread_count = 1;
      ok = avcodec_open2(o.video, codec, nullptr) >= 0 &&
           avcodec_parameters_from_context(o.videoStream->codecpar, o.video) >= 0;
      o.videoStream->time_base = o.video->time_base;
    }
  }
  if (ok && hasAudio) {
    const AVCodec* codec = avcodec_find_encoder(hasVideo ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3);
    ok = codec && (o.audio = avcodec_alloc_context3(codec)) && (o.audioStream = avformat_new_stream(o.format, nullptr));
    if (ok) {
      o.audio->sample_fmt = PickSampleFormat(codec);
      o.audio->sample_rate = rate;
      av_channel_layout_default(&o.audio->ch_layout, recipe->audioChannels == 1 ? 1 : kMediaAudioChannels);
      o.audio->bit_rate = 128000;
      o.audio->time_base = AVRational{1, rate};
      ok = o.audio->sample_fmt != AV_SAMPLE_FMT_NONE && avcodec_open2(o.audio, codec, nullptr) >= 0 &&
           avcodec_parameters_from_context(o.audioStream->codecpar, o.audio) >= 0;
      o.audioStream->time_base = o.audio->time_base;
    }
  }
  ok = ok && OpenOutputFile(&o, path) && avformat_write_header(o.format, nullptr) >= 0;
  if (!ok) {
    CloseOutput(&o);
    return false;
  }
  const int64_t frames = hasVideo ? int64_t(recipe->durationMs) * recipe->framesPerSecond / 1000 : 0;
  const int64_t samples = hasAudio ? int64_t(recipe->durationMs) * rate / 1000 : 0;
  int64_t frameIndex = 0;
  int64_t sampleIndex = 0;
  std::vector<uint8_t> bgra(hasVideo ? size_t(recipe->width) * size_t(recipe->height) * 4 : 0);
  while (ok && (frameIndex < frames || sampleIndex < samples)) {
    // Whichever part lies behind in time is written next, so the muxer interleaves them.
    const bool videoNext = frameIndex < frames &&
                           (sampleIndex >= samples || frameIndex * 1000 / recipe->framesPerSecond <= sampleIndex * 1000 / rate);
    av_frame_unref(o.frame);
    if (videoNext) {
      const uint32_t colour = recipe->colours[frameIndex % recipe->colourCount];
      for (size_t p = 0; p < bgra.size(); p += 4) {
        bgra[p] = uint8_t(colour), bgra[p + 1] = uint8_t(colour >> 8), bgra[p + 2] = uint8_t(colour >> 16), bgra[p + 3] = 0xFF;
      }
      o.frame->format = AV_PIX_FMT_YUV420P;
      o.frame->width = recipe->width;
      o.frame->height = recipe->height;
      ok = av_frame_get_buffer(o.frame, 0) >= 0;
      o.scaler = sws_getCachedContext(o.scaler, recipe->width, recipe->height, AV_PIX_FMT_BGRA, recipe->width, recipe->height,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
      if (ok && o.scaler) {
        const uint8_t* in[4] = {bgra.data(), nullptr, nullptr, nullptr};
        const int inPitch[4] = {recipe->width * 4, 0, 0, 0};
        sws_scale(o.scaler, in, inPitch, 0, recipe->height, o.frame->data, o.frame->linesize);
      }
      o.frame->pts = frameIndex++;
      ok = ok && o.scaler && WritePackets(&o, o.video, o.videoStream, o.frame);
    } else {
      const int n = o.audio->frame_size > 0 ? o.audio->frame_size : 1152;
      o.frame->format = o.audio->sample_fmt;
      o.frame->sample_rate = rate;
      o.frame->nb_samples = n;
      av_channel_layout_copy(&o.frame->ch_layout, &o.audio->ch_layout);
      ok = av_frame_get_buffer(o.frame, 0) >= 0 && FillTone(o.frame, sampleIndex, rate, recipe->toneHz);
      o.frame->pts = sampleIndex;
      sampleIndex += n;
      ok = ok && WritePackets(&o, o.audio, o.audioStream, o.frame);
    }
  }
  if (ok && o.video) ok = WritePackets(&o, o.video, o.videoStream, nullptr);
  if (ok && o.audio) ok = WritePackets(&o, o.audio, o.audioStream, nullptr);
  ok = ok && av_write_trailer(o.format) >= 0;
  if (ok) {
    avio_flush(o.io);
    ok = o.io->error >= 0;
  }
  CloseOutput(&o);
  return ok;
}
