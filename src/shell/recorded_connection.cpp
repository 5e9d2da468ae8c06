#include "shell/recorded_connection.hpp"

#include <algorithm>
#include <cstring>

namespace {

using moravel_qc::ConnectionActivity;
using moravel_qc::RequestTargetReader;

// A converter that passes bytes through unchanged and shows them to the reader. It also keeps
// libsoup 3.2 from holding a connection, with its socket, for the life of the server: libsoup
// lets a connection go only once a request has begun on it, so an end between two requests (the
// client closed it, or the idle time-out shut it down) is passed on as an empty line, which
// libsoup takes for a request, refuses and closes. A request head that is not UTF-8 ends the
// input the same way, before libsoup's header parser, which leaks on one, reads it.
struct MoravelTargetRecorder {
  GObject parent_instance;
  std::shared_ptr<RequestTargetReader>* reader;
  std::shared_ptr<const ConnectionActivity>* activity;
  GSocket* socket;  // the connection's, which outlives the recorder
  bool ended;       // the input has ended, or was cut at a refused head: nothing more passes
  bool show_end;    // it ended between two requests, and the empty line has not been passed on yet
};
struct MoravelTargetRecorderClass {
  GObjectClass parent_class;
};

GConverterResult recorder_convert(GConverter* converter, const void* in, gsize in_size, void* out, gsize out_size,
                                  GConverterFlags flags, gsize* bytes_read, gsize* bytes_written, GError** error);
void recorder_reset(GConverter*) {}
void recorder_converter_init(GConverterIface* iface) {
  iface->convert = recorder_convert;
  iface->reset = recorder_reset;
}

G_DEFINE_TYPE_WITH_CODE(MoravelTargetRecorder, moravel_target_recorder, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_CONVERTER, recorder_converter_init))

void moravel_target_recorder_finalize(GObject* object) {
  delete reinterpret_cast<MoravelTargetRecorder*>(object)->reader;
  delete reinterpret_cast<MoravelTargetRecorder*>(object)->activity;
  G_OBJECT_CLASS(moravel_target_recorder_parent_class)->finalize(object);
}
void moravel_target_recorder_class_init(MoravelTargetRecorderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = moravel_target_recorder_finalize;
}
void moravel_target_recorder_init(MoravelTargetRecorder* self) {
  self->reader = nullptr;
  self->activity = nullptr;
  self->socket = nullptr;
  self->ended = false;
  self->show_end = false;
}

constexpr char kEmptyLine[] = "\r\n";
constexpr gsize kEmptyLineSize = sizeof kEmptyLine - 1;

GConverterResult pass_empty_line(void* out, gsize* bytes_written) {
  std::memcpy(out, kEmptyLine, kEmptyLineSize);
  *bytes_written = kEmptyLineSize;
  return G_CONVERTER_CONVERTED;
}

GConverterResult recorder_convert(GConverter* converter, const void* in, gsize in_size, void* out, gsize out_size,
                                  GConverterFlags flags, gsize* bytes_read, gsize* bytes_written, GError** error) {
  *bytes_read = *bytes_written = 0;
  auto* self = reinterpret_cast<MoravelTargetRecorder*>(converter);
  RequestTargetReader& reader = **self->reader;
  const bool between_requests = !(*self->activity)->request_open;
  if (!self->ended && in_size == 0 && (flags & G_CONVERTER_INPUT_AT_END)) {
    self->ended = true;
    self->show_end = between_requests;
  }
  if (!self->ended && in_size > 0) {
    if (out_size == 0) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "No room for output");
      return G_CONVERTER_ERROR;
    }
    const gsize n = std::min(in_size, out_size);
    reader.feed(std::string_view(static_cast<const char*>(in), n));
    if (!reader.refused()) {
      std::memcpy(out, in, n);
      *bytes_read = *bytes_written = n;
      // At the end of the input, the next call (with none) decides how it ends.
      if (n == in_size && (flags & G_CONVERTER_FLUSH)) return G_CONVERTER_FLUSHED;
      return G_CONVERTER_CONVERTED;
    }
    // Once libsoup has part of the head, the end of the input ends the request and the connection.
    // libsoup reads on only when the socket is readable, as it is once shut for reading.
    self->ended = true;
    self->show_end = between_requests;
    g_socket_shutdown(self->socket, TRUE, FALSE, nullptr);
  }
  if (self->ended) {
    *bytes_read = in_size;
    if (self->show_end && out_size >= kEmptyLineSize) {
      self->show_end = false;
      return pass_empty_line(out, bytes_written);
    }
    return G_CONVERTER_FINISHED;
  }
  if (flags & G_CONVERTER_FLUSH) return G_CONVERTER_FLUSHED;
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "Need more input");
  return G_CONVERTER_ERROR;
}

// The connection with the recorder in front of its input.
struct MoravelRecordedStream {
  GIOStream parent_instance;
  GIOStream* base;
  GInputStream* input;
};
struct MoravelRecordedStreamClass {
  GIOStreamClass parent_class;
};

G_DEFINE_TYPE(MoravelRecordedStream, moravel_recorded_stream, G_TYPE_IO_STREAM)

GInputStream* recorded_input(GIOStream* stream) { return reinterpret_cast<MoravelRecordedStream*>(stream)->input; }
GOutputStream* recorded_output(GIOStream* stream) {
  return g_io_stream_get_output_stream(reinterpret_cast<MoravelRecordedStream*>(stream)->base);
}
gboolean recorded_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<MoravelRecordedStream*>(stream);
  g_input_stream_close(self->input, cancellable, nullptr);
  return g_io_stream_close(self->base, cancellable, error);
}
// Runs after the parent's dispose has closed the stream, so the connection is closed by then.
void moravel_recorded_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<MoravelRecordedStream*>(object);
  g_clear_object(&self->input);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(moravel_recorded_stream_parent_class)->finalize(object);
}
void moravel_recorded_stream_class_init(MoravelRecordedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = moravel_recorded_stream_finalize;
  GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
  io->get_input_stream = recorded_input;
  io->get_output_stream = recorded_output;
  io->close_fn = recorded_close;
}
void moravel_recorded_stream_init(MoravelRecordedStream* self) {
  self->base = nullptr;
  self->input = nullptr;
}

}  // namespace

namespace moravel_qc {

GObjectPtr<GIOStream> recorded_connection_new(GSocketConnection* connection,
                                              std::shared_ptr<RequestTargetReader> reader,
                                              std::shared_ptr<const ConnectionActivity> activity) {
  const auto recorder =
      take_object(static_cast<MoravelTargetRecorder*>(g_object_new(moravel_target_recorder_get_type(), nullptr)));
  recorder->reader = new std::shared_ptr<RequestTargetReader>(std::move(reader));
  recorder->activity = new std::shared_ptr<const ConnectionActivity>(std::move(activity));
  recorder->socket = g_socket_connection_get_socket(connection);
  auto* stream = static_cast<MoravelRecordedStream*>(g_object_new(moravel_recorded_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(connection));
  stream->input =
      g_converter_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)), G_CONVERTER(recorder.get()));
  return take_object(G_IO_STREAM(stream));
}

}  // namespace moravel_qc
