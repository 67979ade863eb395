#include "engine/video/VideoDecoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>

#include "engine/core/Log.h"
#include "engine/core/MainThread.h"
#include "engine/video/FfmpegHandles.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace engine {

const char* VideoDecoderStateName(VideoDecoderState state) {
  switch (state) {
    case VideoDecoderState::Closed: return "Closed";
    case VideoDecoderState::Opening: return "Opening";
    case VideoDecoderState::Ready: return "Ready";
    case VideoDecoderState::Failed: return "Failed";
  }
  return "?";
}

void VideoFrame::CopyPixelsTo(std::uint8_t* out) const {
  if (stride == int(rowBytes())) {
    std::copy_n(rgba.data(), rowBytes() * height, out);
    return;
  }
  for (int y = 0; y < height; ++y) std::copy_n(Row(y), rowBytes(), out + std::size_t(y) * rowBytes());
}

namespace {

// Log subscribers belong to the main thread (the module forwards log lines to the host), so the
// workers hand their lines over instead of writing them.
void LogWarningOnMainThread(std::string line) {
  MainThread::Post([line = std::move(line)] { Log::Warning(line); });
}

}  // namespace

namespace video_detail {

// Everything the worker and the consumer share. Every field is guarded by `mutex`; `changed` is
// signalled on any change the other side may be waiting for (a frame queued or taken, the end of
// the stream, a state change).
struct SharedState {
  explicit SharedState(std::size_t queueCapacity) : capacity(std::max<std::size_t>(2, queueCapacity)) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  mutable std::condition_variable_any changed;

  VideoDecoderState state = VideoDecoderState::Opening;
  std::string error;
  std::optional<VideoInfo> info;
  std::deque<std::unique_ptr<VideoFrame>> queue;
  std::vector<std::unique_ptr<VideoFrame>> spare;  // frame buffers for reuse (no reallocation)
  std::size_t converters = 1;
  std::atomic<int> conversions{0};  // pictures converted so far, for the test seam
  bool workerDone = false;       // the worker will queue nothing more
  std::optional<double> endTime;  // set when a video that does not loop reached its end
  double clock = -std::numeric_limits<double>::infinity();  // the consumer's last time

  // Worker: waits for room in the queue; false when asked to stop.
  bool Push(std::unique_ptr<VideoFrame> frame, const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    if (!changed.wait(lock, stop, [&] { return queue.size() < capacity; })) return false;
    queue.push_back(std::move(frame));
    if (state == VideoDecoderState::Opening) state = VideoDecoderState::Ready;
    changed.notify_all();
    return true;
  }

  std::unique_ptr<VideoFrame> TakeSpare() {
    std::lock_guard lock(mutex);
    if (spare.empty()) return std::make_unique<VideoFrame>();
    auto frame = std::move(spare.back());
    spare.pop_back();
    return frame;
  }

  void RecycleLocked(std::unique_ptr<VideoFrame> frame) {
    if (frame && spare.size() < capacity + converters + 1) spare.push_back(std::move(frame));
  }

  // Buffers kept for reuse: the queue's, one per converter and the consumer's current one.
  void ReserveSpares(std::size_t converterCount) {
    std::lock_guard lock(mutex);
    converters = converterCount;
  }

  void SetInfo(VideoInfo value) {
    std::lock_guard lock(mutex);
    info = std::move(value);
  }

  void Fail(std::string message) {
    LogWarningOnMainThread("VideoDecoder: " + message);
    std::lock_guard lock(mutex);
    state = VideoDecoderState::Failed;
    error = std::move(message);
    workerDone = true;
    changed.notify_all();
  }

  void EndOfStream(double streamEnd) {
    std::lock_guard lock(mutex);
    endTime = streamEnd;
    workerDone = true;
    changed.notify_all();
  }
};

}  // namespace video_detail

namespace {

using video_detail::SharedState;

// The failure seam: every FFmpeg step that tests want to see fail asks here first.
struct FailureInjection {
  std::mutex mutex;
  std::string step;
  int after = 0;
};

FailureInjection& Injection() {
  static FailureInjection injection;
  return injection;
}

// AVERROR(EIO) when the test seam asks `step` to fail at its `count`-th call, else nothing.
std::optional<int> InjectedFailure(std::string_view step, int count) {
  FailureInjection& injection = Injection();
  std::lock_guard lock(injection.mutex);
  if (injection.step.empty() || injection.step != step || count < injection.after) return std::nullopt;
  return AVERROR(EIO);
}

int InterruptRequested(void* opaque) {
  return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

// Pictures converted at the same time (each by its own thread). Whole pictures in parallel
// scale better than swscale's slices, which synchronise on every picture; a few are enough, more
// compete with the decoder's own threads (measured on 1080x1920).
int ConverterCountFor(int width, int height, int requested) {
  if (requested > 0) return requested;
  if (std::int64_t(width) * height < 640 * 480) return 1;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(cores / 4, 1, 4);
}

// One opened input: the demuxer, the video stream's decoder and what the stream says of itself.
struct Source {
  ffmpeg::InputContext format;
  ffmpeg::CodecContext codec;
  int stream = -1;
  AVRational timeBase{1, 1};
  VideoInfo info;
};

// Opens `path` and its best video stream's decoder. On failure returns nullopt with `error` set.
std::optional<Source> OpenSource(const std::string& path, int decodeThreads, const std::stop_token* stop,
                                 std::string& error) {
  const std::string quoted = "'" + path + "'";
  if (path.empty()) {
    error = "cannot open video '': empty path";
    return std::nullopt;
  }
  if (auto injected = InjectedFailure("open", 0)) {
    error = "cannot open video " + quoted + ": " + ffmpeg::ErrorText(*injected);
    return std::nullopt;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    error = "cannot open video " + quoted + ": out of memory";
    return std::nullopt;
  }
  raw->interrupt_callback = AVIOInterruptCB{&InterruptRequested, const_cast<std::stop_token*>(stop)};
  // On failure avformat_open_input frees the context itself.
  if (int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); r < 0) {
    error = "cannot open video " + quoted + ": " + ffmpeg::ErrorText(r);
    return std::nullopt;
  }
  Source source;
  source.format.reset(raw);
  if (int r = avformat_find_stream_info(source.format.get(), nullptr); r < 0) {
    error = "cannot read video " + quoted + ": " + ffmpeg::ErrorText(r);
    return std::nullopt;
  }
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(source.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream == AVERROR_STREAM_NOT_FOUND) {
    error = "cannot play video " + quoted + ": no video stream";
    return std::nullopt;
  }
  AVStream* st = source.format->streams[stream >= 0 ? stream : 0];
  if (stream < 0 || !decoder) {
    error = "cannot play video " + quoted + ": no decoder for codec " +
            avcodec_get_name(stream >= 0 ? st->codecpar->codec_id : AV_CODEC_ID_NONE);
    return std::nullopt;
  }
  source.stream = stream;
  source.timeBase = st->time_base;
  source.codec.reset(avcodec_alloc_context3(decoder));
  if (!source.codec) {
    error = "cannot play video " + quoted + ": out of memory";
    return std::nullopt;
  }
  if (int r = avcodec_parameters_to_context(source.codec.get(), st->codecpar); r < 0) {
    error = "cannot play video " + quoted + ": " + ffmpeg::ErrorText(r);
    return std::nullopt;
  }
  source.codec->thread_count = std::max(0, decodeThreads);
  source.codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  source.codec->pkt_timebase = st->time_base;
  if (int r = avcodec_open2(source.codec.get(), decoder, nullptr); r < 0) {
    error = "cannot play video " + quoted + ": " + ffmpeg::ErrorText(r);
    return std::nullopt;
  }
  // Discard the other streams so the demuxer does not hand us their packets' data.
  for (unsigned i = 0; i < source.format->nb_streams; ++i)
    if (int(i) != stream) source.format->streams[i]->discard = AVDISCARD_ALL;

  VideoInfo& info = source.info;
  info.width = source.codec->width;
  info.height = source.codec->height;
  const AVRational rate = av_guess_frame_rate(source.format.get(), st, nullptr);
  info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
  if (source.format->duration > 0)
    info.duration = double(source.format->duration) / AV_TIME_BASE;
  else if (st->duration > 0)
    info.duration = double(st->duration) * av_q2d(st->time_base);
  info.frameCount = std::max<std::int64_t>(0, st->nb_frames);
  info.codec = avcodec_get_name(st->codecpar->codec_id);
  return source;
}

// A decoded picture on its way to a converter, numbered in presentation order, with its place
// on the timeline.
struct Picture {
  ffmpeg::Frame frame;
  std::int64_t sequence = 0;
  double pts = 0;
  double loopStart = 0;
  int loop = 0;
  std::int64_t index = 0;
};

// How the stream ended: its end time, or the reason it failed (neither when stopped).
struct StreamEnd {
  std::optional<double> endTime;
  std::string failure;
};

// Bounded hand-off from the decoding thread to the converting threads, then the turn-taking
// that puts converted frames into the shared queue in presentation order.
class Handoff {
 public:
  explicit Handoff(std::size_t capacity) : capacity_(capacity) {}

  bool Push(Picture picture, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return pictures_.size() < capacity_; })) return false;
    pictures_.push_back(std::move(picture));
    changed_.notify_all();
    return true;
  }
  // No more pictures: converters leave once the queue is empty.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // The next picture; nullopt once finished and drained, or when stopped.
  std::optional<Picture> Pop(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !pictures_.empty() || finished_; })) return std::nullopt;
    if (pictures_.empty()) return std::nullopt;
    Picture picture = std::move(pictures_.front());
    pictures_.pop_front();
    changed_.notify_all();
    return picture;
  }

  // Waits until the frames before `sequence` are queued; false when stopped.
  bool AwaitTurn(std::int64_t sequence, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [&] { return nextToQueue_ == sequence; });
  }
  void EndTurn() {
    std::lock_guard lock(mutex_);
    ++nextToQueue_;
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Picture> pictures_;
  bool finished_ = false;
  std::int64_t nextToQueue_ = 0;
};

// One converting thread: RGBA conversion into spare frame buffers, then the shared queue.
class Converter {
 public:
  Converter(SharedState& shared, std::string quotedPath, const VideoDecoderOptions& options)
      : shared_(shared), quoted_(std::move(quotedPath)), options_(options) {}

  // Runs until the pictures run out, conversion fails, or `stop`. A failure is reported and
  // stops everything through `failed`.
  void Run(Handoff& handoff, const std::stop_token& stop, std::stop_source& failed) {
    converted_.reset(av_frame_alloc());
    if (!converted_) {
      shared_.Fail("cannot play video " + quoted_ + ": out of memory");
      failed.request_stop();
      return;
    }
    while (auto picture = handoff.Pop(stop)) {
      auto frame = Convert(*picture);
      if (!frame) {
        failed.request_stop();
        return;
      }
      if (!handoff.AwaitTurn(picture->sequence, stop)) return;
      const bool queued = shared_.Push(std::move(frame), stop);
      handoff.EndTurn();
      if (!queued) return;
    }
  }

 private:
  // The picture as a frame in a spare buffer; null when conversion failed (reported).
  std::unique_ptr<VideoFrame> Convert(const Picture& picture) {
    const AVFrame& source = *picture.frame.get();
    if (!PrepareScaler(source)) return nullptr;
    auto frame = shared_.TakeSpare();
    frame->width = source.width;
    frame->height = source.height;
    frame->bottomFirst = options_.bottomFirst;
    frame->stride = (source.width * 4 + 63) / 64 * 64;
    frame->rgba.resize(std::size_t(frame->stride) * source.height);
    if (!Scale(source, *frame)) return nullptr;
    frame->pts = picture.pts;
    frame->loopStart = picture.loopStart;
    frame->time = picture.loopStart + picture.pts;
    frame->loop = picture.loop;
    frame->index = picture.index;
    return frame;
  }

  // (Re)builds the converter when the picture's size or format changes.
  bool PrepareScaler(const AVFrame& picture) {
    if (scaler_ && picture.width == width_ && picture.height == height_ && picture.format == format_) return true;
    scaler_.reset(sws_alloc_context());
    if (!scaler_) {
      shared_.Fail("cannot play video " + quoted_ + ": out of memory");
      return false;
    }
    SwsContext* s = scaler_.get();
    av_opt_set_int(s, "srcw", picture.width, 0);
    av_opt_set_int(s, "srch", picture.height, 0);
    av_opt_set_int(s, "src_format", picture.format, 0);
    av_opt_set_int(s, "dstw", picture.width, 0);
    av_opt_set_int(s, "dsth", picture.height, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_RGBA, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(s, "threads", 1, 0);
    if (int r = sws_init_context(s, nullptr, nullptr); r < 0) {
      scaler_.reset();
      const char* name = av_get_pix_fmt_name(AVPixelFormat(picture.format));
      shared_.Fail("cannot convert video " + quoted_ + " from " + (name ? name : "?") + ": " + ffmpeg::ErrorText(r));
      return false;
    }
    // The stream's own colour matrix and range; streams that do not say use BT.601, as encoders do.
    const int matrix = picture.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const int fullRange = picture.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(s, sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    width_ = picture.width;
    height_ = picture.height;
    format_ = picture.format;
    return true;
  }

  // swscale writes straight into the frame's buffer; bottom-first order is a negative stride
  // from the last row, so flipping costs nothing (each row's padding takes the spill-over).
  bool Scale(const AVFrame& picture, VideoFrame& out) {
    AVFrame* dst = converted_.get();
    std::uint8_t* base = out.rgba.data();
    dst->format = AV_PIX_FMT_RGBA;
    dst->width = out.width;
    dst->height = out.height;
    dst->buf[0] = av_buffer_create(base, out.rgba.size(), [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!dst->buf[0]) {
      shared_.Fail("cannot play video " + quoted_ + ": out of memory");
      return false;
    }
    dst->data[0] = options_.bottomFirst ? base + std::ptrdiff_t(out.height - 1) * out.stride : base;
    dst->linesize[0] = options_.bottomFirst ? -out.stride : out.stride;
    const auto injected = InjectedFailure("convert", shared_.conversions.fetch_add(1));
    const int r = injected ? *injected : sws_scale_frame(scaler_.get(), dst, &picture);
    av_frame_unref(dst);
    if (r < 0) {
      shared_.Fail("cannot convert video " + quoted_ + ": " + ffmpeg::ErrorText(r));
      return false;
    }
    return true;
  }

  SharedState& shared_;
  const std::string quoted_;
  const VideoDecoderOptions options_;
  ffmpeg::Frame converted_;
  ffmpeg::ScaleContext scaler_;
  int width_ = 0, height_ = 0, format_ = -1;
};

// The worker: demuxes and decodes pass after pass (when looping) and stamps each picture with
// its place on the timeline, while converter threads turn the pictures into frames.
class DecodeSession {
 public:
  DecodeSession(SharedState& shared, std::string path, const VideoDecoderOptions& options, std::stop_token outer)
      : shared_(shared),
        path_(std::move(path)),
        options_(options),
        outerStop_(outer, [this] { stopSource_.request_stop(); }),
        stop_(stopSource_.get_token()) {}

  void Run() {
    if (!Reopen()) return;
    shared_.SetInfo(source_->info);
    packet_.reset(av_packet_alloc());
    decoded_.reset(av_frame_alloc());
    if (!packet_ || !decoded_) return shared_.Fail("cannot play video " + Quoted() + ": out of memory");

    const StreamEnd end = DecodeWhileConverting();
    if (stop_.stop_requested()) return;  // closed, or a converter failed and said why
    if (end.endTime) shared_.EndOfStream(*end.endTime);
    else if (!end.failure.empty()) shared_.Fail(end.failure);
  }

 private:
  std::string Quoted() const { return "'" + path_ + "'"; }

  double FrameDuration() const {
    const double rate = source_ ? source_->info.frameRate : 0;
    return rate > 0 ? 1.0 / rate : 1.0 / 30.0;
  }

  // Decodes on this thread while the converters work; returns once every frame is queued.
  StreamEnd DecodeWhileConverting() {
    const int count = ConverterCountFor(source_->info.width, source_->info.height, options_.convertThreads);
    shared_.ReserveSpares(std::size_t(count));
    std::vector<std::unique_ptr<Converter>> converters;
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      converters.push_back(std::make_unique<Converter>(shared_, Quoted(), options_));
      threads.emplace_back([this, converter = converters.back().get()] { converter->Run(handoff_, stop_, stopSource_); });
    }
    StreamEnd end = DecodeAll();
    handoff_.Finish();
    threads.clear();  // joins: each converter leaves once the pictures run out
    return end;
  }

  // Every pass through the clip; returns how the stream ended.
  StreamEnd DecodeAll() {
    while (!stop_.stop_requested()) {
      if (std::string failure = DecodePass(); !failure.empty()) return StreamEnd{std::nullopt, std::move(failure)};
      if (stop_.stop_requested()) break;
      if (framesInPass_ == 0) {
        // A pass after seeking back found nothing: open the file again once before giving up.
        if (loop_ > 0 && !reopenedForEmptyPass_) {
          reopenedForEmptyPass_ = true;
          std::string error;
          if (!ReopenSource(error)) return StreamEnd{std::nullopt, std::move(error)};
          continue;
        }
        // Nothing decodable in the whole stream: end rather than seek forever.
        return StreamEnd{std::nullopt, "cannot decode video " + Quoted() + ": no frames"};
      }
      reopenedForEmptyPass_ = false;
      const double passEnd = loopStart_ + maxPts_ + FrameDuration();
      if (!options_.loop) return StreamEnd{passEnd, {}};
      if (std::string failure = Rewind(); !failure.empty()) return StreamEnd{std::nullopt, std::move(failure)};
      loopStart_ = passEnd;
      ++loop_;
      framesInPass_ = 0;
      maxPts_ = 0;
      lastPts_ = -1;
    }
    return StreamEnd{};
  }

  bool Reopen() {
    std::string error;
    if (!ReopenSource(error)) {
      if (!stop_.stop_requested()) shared_.Fail(std::move(error));
      return false;
    }
    return true;
  }

  bool ReopenSource(std::string& error) {
    source_.reset();
    source_ = OpenSource(path_, options_.decodeThreads, &stop_, error);
    if (!source_) return false;
    streamStart_ = source_->format->streams[source_->stream]->start_time;
    return true;
  }

  // Back to the first frame: seek, or open the file again when it cannot seek. Returns the
  // failure, if any.
  std::string Rewind() {
    if (SeekToStart()) {
      avcodec_flush_buffers(source_->codec.get());
      return {};
    }
    std::string error;
    return ReopenSource(error) ? std::string() : error;
  }

  bool SeekToStart() {
    AVFormatContext* format = source_->format.get();
    // Transport streams search by decoding time, which lies before the first picture's time, so
    // a seek to the stream's start lands past its first keyframe; byte 0 is the start.
    if ((format->iformat->flags & AVFMT_TS_DISCONT) && av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
      return true;
    const std::int64_t target = streamStart_ != AV_NOPTS_VALUE ? streamStart_ : 0;
    return av_seek_frame(format, source_->stream, target, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // Reads and decodes to the end of the stream, draining the decoder. Returns the failure, if
  // any; stopping is no failure.
  std::string DecodePass() {
    while (!stop_.stop_requested()) {
      const auto injected = InjectedFailure("read", packetsRead_++);
      const int r = injected ? *injected : av_read_frame(source_->format.get(), packet_.get());
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        if (stop_.stop_requested()) return {};
        if (r == AVERROR(EAGAIN)) continue;
        // A read error (a dropped network stream, a failing disk) is the video's failure, not its
        // end: the pictures the decoder still holds are shown first.
        Send(nullptr);
        return "cannot read video " + Quoted() + ": " + ffmpeg::ErrorText(r);
      }
      const bool ours = packet_->stream_index == source_->stream;
      const bool sent = !ours || Send(packet_.get());
      av_packet_unref(packet_.get());
      if (!sent) return {};
    }
    if (!stop_.stop_requested()) Send(nullptr);  // drain: the decoder hands out what it still holds
    return {};
  }

  // Feeds one packet (nullptr = end of stream) and passes on every picture that comes out.
  // False when stopped.
  bool Send(const AVPacket* packet) {
    AVCodecContext* codec = source_->codec.get();
    for (;;) {
      const int r = avcodec_send_packet(codec, packet);
      if (r == AVERROR(EAGAIN)) {  // full: take pictures out, then send again
        if (!ReceiveAll()) return false;
        continue;
      }
      if (r < 0 && r != AVERROR_EOF && badData_++ == 0)  // a damaged packet loses its picture, not the video
        LogWarningOnMainThread("VideoDecoder: skipping damaged data in " + Quoted() + ": " + ffmpeg::ErrorText(r));
      return ReceiveAll();
    }
  }

  bool ReceiveAll() {
    for (;;) {
      const int r = avcodec_receive_frame(source_->codec.get(), decoded_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        if (badData_++ == 0)
          LogWarningOnMainThread("VideoDecoder: skipping an undecodable picture in " + Quoted() + ": " + ffmpeg::ErrorText(r));
        return true;
      }
      if (!PassOn()) return false;
    }
  }

  double PtsSeconds(const AVFrame& frame) {
    const std::int64_t ts = frame.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return lastPts_ < 0 ? 0.0 : lastPts_ + FrameDuration();
    if (startPts_ == AV_NOPTS_VALUE) startPts_ = ts;
    return std::max(0.0, double(ts - startPts_) * av_q2d(source_->timeBase));
  }

  // Stamps the decoded picture and hands it to the converter. False when stopped.
  bool PassOn() {
    const AVFrame& decoded = *decoded_.get();
    if (decoded.width <= 0 || decoded.height <= 0) {
      av_frame_unref(decoded_.get());
      return true;
    }
    Picture picture;
    picture.frame.reset(av_frame_alloc());
    if (!picture.frame) return false;
    picture.sequence = sequence_++;
    picture.pts = PtsSeconds(decoded);
    picture.loopStart = loopStart_;
    picture.loop = loop_;
    picture.index = framesInPass_++;
    lastPts_ = picture.pts;
    maxPts_ = std::max(maxPts_, picture.pts);
    av_frame_move_ref(picture.frame.get(), decoded_.get());
    return handoff_.Push(std::move(picture), stop_);
  }

  SharedState& shared_;
  const std::string path_;
  const VideoDecoderOptions options_;
  std::stop_source stopSource_;  // Close() or a failed conversion stops both threads
  std::stop_callback<std::function<void()>> outerStop_;
  const std::stop_token stop_;
  Handoff handoff_{kHandoffCapacity};
  static constexpr std::size_t kHandoffCapacity = 4;
  std::int64_t sequence_ = 0;

  std::optional<Source> source_;
  ffmpeg::Packet packet_;
  ffmpeg::Frame decoded_;

  std::int64_t streamStart_ = AV_NOPTS_VALUE;  // where a loop seeks back to
  // Timestamp of the first picture: times count from it (AVI with B-frames, for one, starts its
  // first picture one frame after the stream's start).
  std::int64_t startPts_ = AV_NOPTS_VALUE;
  double loopStart_ = 0;
  double maxPts_ = 0;
  double lastPts_ = -1;
  int loop_ = 0;
  std::int64_t framesInPass_ = 0;
  int badData_ = 0;
  int packetsRead_ = 0;
  bool reopenedForEmptyPass_ = false;
};

}  // namespace

void VideoDecoder::InjectFailureForTests(std::string step, int after) {
  FailureInjection& injection = Injection();
  std::lock_guard lock(injection.mutex);
  injection.step = std::move(step);
  injection.after = after;
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() { Close(); }

void VideoDecoder::Open(std::string path, VideoDecoderOptions options) {
  Close();
  path_ = std::move(path);
  options_ = options;
  shared_ = std::make_unique<SharedState>(options.queueCapacity);
  SharedState& shared = *shared_;
  worker_ = std::jthread([&shared, path = path_, options](std::stop_token stop) {
    DecodeSession(shared, path, options, std::move(stop)).Run();
    std::lock_guard lock(shared.mutex);
    shared.workerDone = true;
    shared.changed.notify_all();
  });
}

void VideoDecoder::Close() {
  if (worker_.joinable()) {
    worker_.request_stop();  // wakes a worker waiting for room and interrupts blocking I/O
    worker_.join();
  }
  worker_ = {};
  current_.reset();
  shared_.reset();
}

VideoDecoderState VideoDecoder::state() const {
  if (!shared_) return VideoDecoderState::Closed;
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

std::string VideoDecoder::error() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

std::optional<VideoInfo> VideoDecoder::info() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  return shared_->info;
}

bool VideoDecoder::WaitUntilPrepared(std::chrono::milliseconds timeout) const {
  if (!shared_) return true;
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] {
    return shared_->state != VideoDecoderState::Opening || shared_->workerDone;
  });
}

namespace {

// Takes frames off the queue while the next one is due at `seconds`; the frame replaced goes
// back to the spare buffers.
void AdvanceLocked(SharedState& shared, std::unique_ptr<VideoFrame>& current, double seconds) {
  bool took = false;
  while (!shared.queue.empty() && shared.queue.front()->time <= seconds) {
    shared.RecycleLocked(std::move(current));
    current = std::move(shared.queue.front());
    shared.queue.pop_front();
    took = true;
  }
  shared.clock = std::max(shared.clock, seconds);
  if (took) shared.changed.notify_all();
}

}  // namespace

const VideoFrame* VideoDecoder::FrameAt(double playbackSeconds) {
  if (!shared_) return nullptr;
  std::lock_guard lock(shared_->mutex);
  AdvanceLocked(*shared_, current_, playbackSeconds);
  return current_.get();
}

const VideoFrame* VideoDecoder::WaitFrameAt(double playbackSeconds, std::chrono::milliseconds timeout) {
  if (!shared_) return nullptr;
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, timeout, [&] {
    AdvanceLocked(*shared_, current_, playbackSeconds);
    // Known exactly once a later frame is queued, or nothing more will come.
    return !shared_->queue.empty() || shared_->workerDone;
  });
  return current_.get();
}

const VideoFrame* VideoDecoder::NextFrame() {
  if (!shared_) return nullptr;
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return !shared_->queue.empty() || shared_->workerDone; });
  if (shared_->queue.empty()) {
    shared_->clock = std::numeric_limits<double>::infinity();
    return nullptr;
  }
  shared_->RecycleLocked(std::move(current_));
  current_ = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  shared_->clock = std::max(shared_->clock, current_->time);
  shared_->changed.notify_all();
  return current_.get();
}

bool VideoDecoder::endReached() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->endTime && shared_->queue.empty() && shared_->clock >= *shared_->endTime;
}

std::optional<double> VideoDecoder::endTime() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  return shared_->endTime;
}

}  // namespace engine
