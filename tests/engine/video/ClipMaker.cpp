/*
 * Makes small test videos whose pictures carry their own frame number, and reads that number back
 * from decoded pictures. MakeClip paints each frame as RGBA, converts it to YUV 4:2:0, encodes it
 * and writes the packets to the container, then flushes the encoder before the trailer. IndexFrame
 * and ReadIndex share one layout, a grid whose first cell is a red marker and whose other cells
 * are the bits of the number, so they must change together. Clip making reports failure as a text,
 * and an empty text means success.
 */
#include "tests/engine/video/ClipMaker.h"

#include <filesystem>
#include <fstream>

#include "engine/video/FfmpegHandles.h"
#include "engine/video/VideoDecoder.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace engine::clips {
namespace {

// Sixteen cells: one marker and fifteen bits, so the grid can hold indexes from 0 to 32767.
constexpr int kGrid = 4;

// Cell (column, row) of the grid that pixel (x, y) falls in, y counted from the top.
int CellOf(int x, int y, int width, int height) {
  // Multiplying before dividing spreads the remainder when the width is not a multiple of four: at
  // width 10, x = 9 gives 36 / 10 = 3, still the last column.
  const int column = x * kGrid / width;
  const int row = y * kGrid / height;
  return row * kGrid + column;
}

// Cell n holds bit n - 1, lowest bit first: index 5, binary 101, lights cells 1 and 3. Cell 0 is
// the marker and never a bit.
bool CellBit(int cell, int index) { return cell > 0 && ((index >> (cell - 1)) & 1); }

// Blocky noise in [0, 85] that slides two pixels to the left each frame.
std::uint8_t Noise(int x, int y, int frame) {
  std::uint32_t h = std::uint32_t((x + 2 * frame) / 4) * 73856093u ^ std::uint32_t(y / 4) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The limit of 85 keeps the cells readable: lit ones stay at 170 or above and dark ones at 85 or
  // below, on either side of the 128 that ReadIndex tests for.
  return std::uint8_t(h % 86);
}

void Put(std::vector<std::uint8_t>& rgba, std::size_t pixel, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  rgba[pixel * 4 + 0] = r;
  rgba[pixel * 4 + 1] = g;
  rgba[pixel * 4 + 2] = b;
  rgba[pixel * 4 + 3] = 255;
}

// Green-screen pictures ignore the index, so every frame of such a clip is the same and ReadIndex
// cannot number them.
std::vector<std::uint8_t> PictureFor(const ClipRecipe& recipe, int index) {
  if (recipe.content == Content::GreenScreen) return GreenScreenFrame(recipe.width, recipe.height);
  return IndexFrame(recipe.width, recipe.height, index, recipe.content == Content::TexturedIndexBlocks);
}

// Sends one frame (nullptr flushes) and writes every packet the encoder returns.
std::string EncodeAndWrite(AVCodecContext* encoder, const AVFrame* frame, AVFormatContext* output, AVStream* stream,
                           AVPacket* packet) {
  if (int r = avcodec_send_frame(encoder, frame); r < 0) return "encoding failed: " + ffmpeg::ErrorText(r);
  for (;;) {
    // One frame in does not mean one packet out, as the encoder may hold frames back. EAGAIN means
    // it wants more input, and EOF that a flush has finished; both end the loop as success.
    const int r = avcodec_receive_packet(encoder, packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return "encoding failed: " + ffmpeg::ErrorText(r);
    // Encoder timestamps count frames, but the muxer may have chosen a finer unit when the header
    // was written. At 25 fps and a stream unit of 1/12800, timestamp 1 becomes 512.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (int w = av_interleaved_write_frame(output, packet); w < 0) return "writing failed: " + ffmpeg::ErrorText(w);
  }
}

std::string ConfigureEncoder(AVCodecContext* encoder, const ClipRecipe& recipe, bool globalHeader) {
  encoder->width = recipe.width;
  encoder->height = recipe.height;
  // One tick is one frame, so MakeClip can use the frame number as the timestamp.
  encoder->time_base = AVRational{1, recipe.fps};
  encoder->framerate = AVRational{recipe.fps, 1};
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->gop_size = recipe.keyframeInterval > 0 ? recipe.keyframeInterval : recipe.fps;
  encoder->max_b_frames = recipe.bFrames ? 2 : 0;
  encoder->thread_count = 0;
  // Some containers keep the codec headers once for the whole file instead of in the stream. The
  // flag only works if set before the encoder is opened.
  if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (recipe.codec == Codec::H264) {
    av_opt_set(encoder->priv_data, "preset", recipe.x264Preset.c_str(), 0);
    av_opt_set(encoder->priv_data, "crf", "18", 0);
  } else {
    encoder->flags |= AV_CODEC_FLAG_QSCALE;  // constant quality: qscale 3
    encoder->global_quality = FF_QP2LAMBDA * 3;
  }
  return {};
}

}  // namespace

std::vector<std::uint8_t> IndexFrame(int width, int height, int index, bool textured) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t pixel = std::size_t(y) * width + x;
      const int cell = CellOf(x, y, width, height);
      const std::uint8_t n = textured ? Noise(x, y, index) : 0;
      if (cell == 0) {
        Put(rgba, pixel, std::uint8_t(255 - n), std::uint8_t(n / 2), std::uint8_t(n / 2));
      } else if (CellBit(cell, index)) {
        Put(rgba, pixel, std::uint8_t(255 - n), std::uint8_t(255 - n), std::uint8_t(255 - n));
      } else {
        Put(rgba, pixel, n, n, n);
      }
    }
  }
  return rgba;
}

// The middle half on each axis, with the far edge left out: at width 640, x runs from 160 to 479.
bool InSubject(int x, int y, int width, int height) {
  return x >= width / 4 && x < width - width / 4 && y >= height / 4 && y < height - height / 4;
}

std::vector<std::uint8_t> GreenScreenFrame(int width, int height) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb& c = InSubject(x, y, width, height) ? kSubject : kKeyGreen;
      Put(rgba, std::size_t(y) * width + x, c[0], c[1], c[2]);
    }
  return rgba;
}

int ReadIndex(const std::uint8_t* rgba, int width, int height, bool bottomFirst, int stride) {
  // At the smallest size, 8, a cell is two pixels wide and its quarter margin rounds to zero, so
  // there is still something to average.
  if (!rgba || width < kGrid * 2 || height < kGrid * 2) return -1;
  if (stride <= 0) stride = width * 4;
  int index = 0;
  for (int cell = 0; cell < kGrid * kGrid; ++cell) {
    // Average over the middle half of the cell, away from edges that compression blurs.
    const int x0 = (cell % kGrid) * width / kGrid, x1 = (cell % kGrid + 1) * width / kGrid;
    const int y0 = (cell / kGrid) * height / kGrid, y1 = (cell / kGrid + 1) * height / kGrid;
    // At width 64, cell 1 covers x 16 to 31, the margin is 4, and pixels 20 to 27 are averaged.
    const int qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
    double r = 0, g = 0, b = 0;
    int count = 0;
    for (int y = y0 + qy; y < y1 - qy; ++y) {
      const int row = bottomFirst ? height - 1 - y : y;
      for (int x = x0 + qx; x < x1 - qx; ++x) {
        const std::uint8_t* p = rgba + std::size_t(row) * stride + std::size_t(x) * 4;
        r += p[0];
        g += p[1];
        b += p[2];
        ++count;
      }
    }
    r /= count;
    g /= count;
    b /= count;
    if (cell == 0) {
      // The marker must be clearly red. Bit cells are grey, with three nearly equal means, so a
      // picture read upside down fails here instead of giving a wrong number.
      if (!(r > 150 && g < 100 && b < 100)) return -1;
    } else if ((r + g + b) / 3 > 128) {
      index |= 1 << (cell - 1);
    }
  }
  return index;
}

int ReadIndex(const VideoFrame& frame) {
  // The stride must hold a full row and the buffer all rows, because the pointer version has no
  // buffer size to check against.
  if (frame.stride < int(frame.rowBytes()) || frame.rgba.size() < std::size_t(frame.stride) * frame.height) return -1;
  return ReadIndex(frame.rgba.data(), frame.width, frame.height, frame.bottomFirst, frame.stride);
}

std::string MakeClip(const std::string& path, const ClipRecipe& recipe) {
  // In 4:2:0 each colour sample covers two by two pixels, hence the even sizes.
  if (recipe.width <= 0 || recipe.height <= 0 || recipe.width % 2 || recipe.height % 2) return "width and height must be even";
  if (recipe.frames < 0 || recipe.fps <= 0 || recipe.frames - 1 > kMaxIndex) return "bad frame count or rate";

  av_log_set_level(AV_LOG_ERROR);  // keep x264's statistics out of the test logs
  AVFormatContext* rawOutput = nullptr;
  if (int r = avformat_alloc_output_context2(&rawOutput, nullptr, nullptr, path.c_str()); r < 0)
    return "no container for '" + path + "': " + ffmpeg::ErrorText(r);
  ffmpeg::OutputContext output(rawOutput);

  const AVCodec* codec =
      recipe.codec == Codec::H264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return recipe.codec == Codec::H264 ? "libx264 is not available" : "the MPEG-4 encoder is not available";
  ffmpeg::CodecContext encoder(avcodec_alloc_context3(codec));
  if (!encoder) return "out of memory";
  ConfigureEncoder(encoder.get(), recipe, output->oformat->flags & AVFMT_GLOBALHEADER);
  if (int r = avcodec_open2(encoder.get(), codec, nullptr); r < 0) return "cannot open encoder: " + ffmpeg::ErrorText(r);

  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (!stream) return "out of memory";
  // Copied after the encoder is opened, because opening it fills in the codec headers that the
  // container needs.
  avcodec_parameters_from_context(stream->codecpar, encoder.get());
  stream->time_base = encoder->time_base;
  stream->avg_frame_rate = encoder->framerate;
  if (!(output->oformat->flags & AVFMT_NOFILE))
    if (int r = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
      return "cannot write '" + path + "': " + ffmpeg::ErrorText(r);
  if (int r = avformat_write_header(output.get(), nullptr); r < 0) return "cannot write header: " + ffmpeg::ErrorText(r);

  ffmpeg::Frame yuv(av_frame_alloc());
  ffmpeg::Packet packet(av_packet_alloc());
  if (!yuv || !packet) return "out of memory";
  yuv->format = AV_PIX_FMT_YUV420P;
  yuv->width = recipe.width;
  yuv->height = recipe.height;
  if (int r = av_frame_get_buffer(yuv.get(), 0); r < 0) return "out of memory";
  ffmpeg::ScaleContext toYuv(sws_getContext(recipe.width, recipe.height, AV_PIX_FMT_RGBA, recipe.width, recipe.height,
                                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!toYuv) return "cannot create the colour converter";

  for (int i = 0; i < recipe.frames; ++i) {
    const std::vector<std::uint8_t> rgba = PictureFor(recipe, i);
    // The encoder may still hold a reference to the previous picture. This gives the frame a
    // buffer of its own before sws_scale overwrites it.
    if (int r = av_frame_make_writable(yuv.get()); r < 0) return "out of memory";
    const std::uint8_t* source[1] = {rgba.data()};
    const int sourceStride[1] = {recipe.width * 4};
    sws_scale(toYuv.get(), source, sourceStride, 0, recipe.height, yuv->data, yuv->linesize);
    yuv->pts = i;
    if (auto error = EncodeAndWrite(encoder.get(), yuv.get(), output.get(), stream, packet.get()); !error.empty())
      return error;
  }
  // The null frame drains the pictures the encoder still holds; without it the last frames would
  // be missing from the clip.
  if (auto error = EncodeAndWrite(encoder.get(), nullptr, output.get(), stream, packet.get()); !error.empty())
    return error;
  if (int r = av_write_trailer(output.get()); r < 0) return "cannot finish the file: " + ffmpeg::ErrorText(r);
  return {};
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

std::string TempFolder(const std::string& name) {
#ifdef LUMO_BINARY_DIR
  const std::filesystem::path root = std::filesystem::path(LUMO_BINARY_DIR) / "test-tmp";
#else
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "lumo-test-tmp";
#endif
  const std::filesystem::path folder = root / name;
  std::error_code ignored;
  // Files from an earlier run are removed first, so asking twice for the same name empties the
  // folder. Errors go into the ignored code instead of being thrown.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  return folder.string();
}

}  // namespace engine::clips
