#pragma once
// Move-only owners of FFmpeg's C objects. Each wrapper adopts a raw pointer, hands it out with
// get(), frees it with the matching FFmpeg call in reset() and in its destructor, and never
// copies. Wrappers for the objects FFmpeg frees through a pointer-to-pointer (avformat_close_input,
// avcodec_free_context, av_frame_free, av_packet_free) pass the address of a local copy, so the
// wrapper's own pointer is cleared first and a throwing caller can never see a dangling value.
//
// Also the one place where FFmpeg error codes become text, so every message reads the same.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <utility>

namespace engine::ffmpeg {

template <typename T, void (*Free)(T*)>
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(T* raw) noexcept : raw_(raw) {}
  Handle(Handle&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T* get() const noexcept { return raw_; }
  T* operator->() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }

  // Frees the current object (if any) and adopts `raw`.
  void reset(T* raw = nullptr) noexcept {
    T* old = std::exchange(raw_, raw);
    if (old) Free(old);
  }
  // Gives up ownership without freeing.
  [[nodiscard]] T* release() noexcept { return std::exchange(raw_, nullptr); }

 private:
  T* raw_ = nullptr;
};

namespace detail {
inline void CloseInput(AVFormatContext* c) { avformat_close_input(&c); }
inline void FreeOutput(AVFormatContext* c) {
  if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
  avformat_free_context(c);
}
inline void FreeCodec(AVCodecContext* c) { avcodec_free_context(&c); }
inline void FreeFrame(AVFrame* f) { av_frame_free(&f); }
inline void FreePacket(AVPacket* p) { av_packet_free(&p); }
inline void FreeSws(SwsContext* s) { sws_freeContext(s); }
}  // namespace detail

// An opened input (avformat_open_input); closing also frees the context.
using InputContext = Handle<AVFormatContext, detail::CloseInput>;
// An output (avformat_alloc_output_context2); closes its file, if it opened one, and frees it.
using OutputContext = Handle<AVFormatContext, detail::FreeOutput>;
using CodecContext = Handle<AVCodecContext, detail::FreeCodec>;
using Frame = Handle<AVFrame, detail::FreeFrame>;
using Packet = Handle<AVPacket, detail::FreePacket>;
using ScaleContext = Handle<SwsContext, detail::FreeSws>;

// FFmpeg's text for an error code ("No such file or directory", "Invalid data found when
// processing input").
inline std::string ErrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return buffer;
}

}  // namespace engine::ffmpeg
