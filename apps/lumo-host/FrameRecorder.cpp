/*
 * Encodes bottom-up RGBA frames to H.264 in an MP4 through FFmpeg and saves some of them as PNG
 * through libpng. FrameRecorder passes each frame to Mp4Writer, which flips it, converts it to YUV
 * 4:2:0, stamps it and sends it to the encoder; Drain then moves finished packets into the file.
 * The encoder may hold frames back, so Finish flushes it before writing the trailer. Both
 * destructors call Finish, but they swallow its exceptions, so a caller that wants to see a
 * failure calls it first.
 */
#include "apps/lumo-host/FrameRecorder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <png.h>

namespace lumo_host {
namespace {

// FFmpeg's free functions take the address of a pointer and null it; the by-value parameter gives
// them a copy to null.
struct CodecCtxDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    // The output file is closed before the context that holds its handle is freed. Formats with
    // AVFMT_NOFILE do their own I/O, so their pb is left alone.
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

struct Mp4Writer::Impl {
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecCtxDeleter> codec;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<SwsContext, SwsDeleter> sws;
  // Owned by the format context, so it is not freed separately.
  AVStream* stream = nullptr;
  int width = 0, height = 0;
  int srcWidth = 0, srcHeight = 0;
  bool finished = false;

  // Moves packets out until the encoder wants more input (EAGAIN) or, after a flush, has none left
  // (EOF). A null frame starts the flush.
  void Drain(bool flush) {
    if (flush) avcodec_send_frame(codec.get(), nullptr);
    for (;;) {
      const int r = avcodec_receive_packet(codec.get(), packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) throw std::runtime_error("video encoding failed: " + AvError(r));
      // Packets carry ticks of 1/fps, but the muxer may pick another time base when the header is
      // written. At 30 fps with a stream base of 1/15360, tick 2 becomes 1024.
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(format.get(), packet.get());
    }
  }
};

Mp4Writer::Mp4Writer(const std::string& path, int width, int height, int fps) : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  m.width = width & ~1;  // 4:2:0 needs even sizes
  m.height = height & ~1;
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str()) < 0 || !fmt)
    throw std::runtime_error("cannot create '" + path + "'");
  m.format.reset(fmt);
  const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
  if (!enc) enc = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!enc) throw std::runtime_error("no H.264 encoder in this FFmpeg");
  m.stream = avformat_new_stream(fmt, nullptr);
  m.codec.reset(avcodec_alloc_context3(enc));
  if (!m.stream || !m.codec) throw std::runtime_error("cannot set up the video stream");
  auto* c = m.codec.get();
  c->width = m.width;
  c->height = m.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  c->gop_size = fps * 2;
  // Must be set before the encoder opens: it then puts its parameter sets in the codec's
  // extradata, where the MP4 header needs them.
  if (fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise on the host's stderr
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "crf", "20", 0);
  if (int r = avcodec_open2(c, enc, nullptr); r < 0) throw std::runtime_error("cannot open encoder: " + AvError(r));
  // Copied after opening, when the extradata exists, and before the header that is written from
  // it.
  avcodec_parameters_from_context(m.stream->codecpar, c);
  m.stream->time_base = c->time_base;
  if (int r = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
    throw std::runtime_error("cannot write '" + path + "': " + AvError(r));
  if (int r = avformat_write_header(fmt, nullptr); r < 0) throw std::runtime_error("mp4 header: " + AvError(r));
  m.frame.reset(av_frame_alloc());
  m.frame->format = c->pix_fmt;
  m.frame->width = c->width;
  m.frame->height = c->height;
  if (int r = av_frame_get_buffer(m.frame.get(), 0); r < 0) throw std::runtime_error("video frame: " + AvError(r));
  m.packet.reset(av_packet_alloc());
}

Mp4Writer::~Mp4Writer() {
  try {
    Finish();
  } catch (...) {
  }
}

void Mp4Writer::Write(std::span<const std::uint8_t> rgba, int width, int height, long long engineFrame) {
  auto& m = *impl_;
  // A frame after Finish, or one with fewer bytes than its size needs, is dropped without being
  // counted.
  if (m.finished || rgba.size() < static_cast<std::size_t>(width) * height * 4) return;
  if (!m.sws || width != m.srcWidth || height != m.srcHeight) {
    m.sws.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA, m.width, m.height, AV_PIX_FMT_YUV420P,
                               SWS_BILINEAR, nullptr, nullptr, nullptr));
    m.srcWidth = width;
    m.srcHeight = height;
  }
  // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
  // fresh one in that case.
  av_frame_make_writable(m.frame.get());
  // Bottom row first: start at the last row and walk upwards.
  const std::uint8_t* src[1] = {rgba.data() + static_cast<std::size_t>(height - 1) * width * 4};
  // For a 4x3 frame the rows are 16 bytes, so reading starts at byte 32 and steps by -16 to 16 and
  // 0.
  const int stride[1] = {-width * 4};
  sws_scale(m.sws.get(), src, stride, 0, height, m.frame->data, m.frame->linesize);
  if (frames_ == 0) firstFrame_ = engineFrame;
  // Encoder timestamps must rise strictly. Engine frames 10, 12, 12, 18 get 0, 2, 3, 8; the
  // starting value of -1 lets the first frame be 0.
  lastPts_ = std::max(engineFrame - firstFrame_, lastPts_ + 1);
  m.frame->pts = lastPts_;
  ++frames_;
  if (avcodec_send_frame(m.codec.get(), m.frame.get()) >= 0) m.Drain(false);
}

void Mp4Writer::Finish() {
  auto& m = *impl_;
  if (m.finished) return;
  // Set before the flush, so that a flush that throws is not tried again by the destructor.
  m.finished = true;
  m.Drain(true);
  av_write_trailer(m.format.get());
}

FrameRecorder::FrameRecorder(std::string dir, int fps, int pngEvery)
    : dir_(std::move(dir)), fps_(fps), pngEvery_(pngEvery) {
  std::filesystem::create_directories(dir_);
  videoPath_ = dir_ + "/frames.mp4";
}

FrameRecorder::~FrameRecorder() {
  try {
    Finish();
  } catch (...) {
  }
}

void FrameRecorder::OnFrame(std::span<const std::uint8_t> rgba, int width, int height, long long engineFrame) {
  // The writer is made on the first frame, whose size becomes the video's size.
  if (!mp4_) mp4_ = std::make_unique<Mp4Writer>(videoPath_, width, height, fps_);
  mp4_->Write(rgba, width, height, engineFrame);
  // Testing pngEvery_ first avoids a division by zero. With 3, frames 0, 3 and 6 are saved.
  if (pngEvery_ > 0 && received_ % pngEvery_ == 0 && WritePng(rgba, width, height)) ++pngs_;
  ++received_;
}

bool FrameRecorder::WritePng(std::span<const std::uint8_t> rgba, int width, int height) const {
  char name[64];
  // Numbered by the count before this frame is added, so the first snapshot is frame-00000.png.
  std::snprintf(name, sizeof name, "/frame-%05lld.png", received_);
  const std::string path = dir_ + name;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // The frame's rows start at the bottom: libpng takes a negative stride (in components) as a
  // bottom-up buffer and writes its last row first.
  const auto stride = static_cast<png_int_32>(width) * 4;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), -stride, nullptr)) {
    std::cerr << "lumo-host: " << path << " not written: " << image.message << "\n";
    png_image_free(&image);
    return false;
  }
  return true;
}

void FrameRecorder::Finish() {
  // Without a frame there is no writer, and no video file is made.
  if (mp4_) mp4_->Finish();
}

}  // namespace lumo_host
