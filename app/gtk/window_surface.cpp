#include "app/gtk/window_surface.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/window_design.h"
#include "app/window_rules.h"
#include "desktop/keep_awake.h"
#include "host/stop_signal.h"
#include "host/text_encoding.h"

namespace kestrin {

// The worker waits for the closing message's OK, or for its run's stop.
struct MessageBoxState {
  WindowSurface* surface = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool stopped = false;
  GtkWidget* dialog = nullptr;  // main thread only
};

namespace {

// The theme's message style centres the text and stretches the button along
// the bottom edge; the closing message is laid out as a dialog instead: the
// text from the left with a margin all round, the OK button at the right
// with a margin of its own, the title in the title bar.
void LayOutAsDialog(GtkWidget* dialog) {
  gtk_style_context_remove_class(gtk_widget_get_style_context(dialog), "message-dialog");
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) {
    GtkWidget* buttons = gtk_widget_get_parent(ok);
    if (GTK_IS_BUTTON_BOX(buttons)) {
      gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
      gtk_widget_set_margin_start(buttons, 12);
      gtk_widget_set_margin_end(buttons, 12);
      gtk_widget_set_margin_bottom(buttons, 12);
    }
  }
  GtkWidget* message = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_widget_set_halign(message, GTK_ALIGN_START);
  gtk_widget_set_hexpand(message, TRUE);
  gtk_widget_set_margin_start(message, 18);
  gtk_widget_set_margin_end(message, 18);
  gtk_widget_set_margin_top(message, 18);
  gtk_widget_set_margin_bottom(message, 12);
  gtk_container_foreach(
      GTK_CONTAINER(message),
      [](GtkWidget* child, gpointer) {
        if (!GTK_IS_LABEL(child)) return;
        gtk_widget_set_halign(child, GTK_ALIGN_START);
        gtk_label_set_xalign(GTK_LABEL(child), 0);
        gtk_label_set_justify(GTK_LABEL(child), GTK_JUSTIFY_LEFT);
      },
      nullptr);
}

}  // namespace

std::string ToUtf8(const Text& text) { return TextToUtf8Lossy(text); }

Text FromUtf8(const char* utf8) {
  Text whole;
  if (utf8 == nullptr || Utf8ToText(utf8, &whole)) return whole;
  // Something 936 lacks (an emoji pasted in): that character alone becomes "?".
  Text out;
  for (const char* p = utf8; *p != '\0';) {
    const char* next = g_utf8_find_next_char(p, nullptr);
    if (next == nullptr) next = p + std::strlen(p);
    Text one;
    out += Utf8ToText(std::string(p, next), &one) ? one : Text("?");
    p = next;
  }
  return out;
}

WindowSurface::WindowSurface()
    : owner_(std::this_thread::get_id()), tasks_([this] {
        // One dispatch runs every task queued so far.
        g_source_set_ready_time(tasksSource_, 0);
        return true;
      }) {
  static GSourceFuncs funcs = {nullptr, nullptr, OnTasksReady, nullptr, nullptr, nullptr};
  tasksSource_ = g_source_new(&funcs, sizeof(GSource));
  g_source_set_callback(tasksSource_, nullptr, this, nullptr);
  // Default priority: the job's texts come before redraws.
  g_source_set_priority(tasksSource_, G_PRIORITY_DEFAULT);
  g_source_attach(tasksSource_, nullptr);
}

WindowSurface::~WindowSurface() {
  Close();
  g_source_unref(tasksSource_);
}

void WindowSurface::Attach(GtkWidget* window, GtkWidget* const (&inner)[kControlCount],
                           GtkWidget* progressBar) {
  window_ = window;
  progress_ = progressBar;
  for (const ControlDesign& design : kWindowDesign) {
    const int i = Index(design.control);
    inner_[i] = inner[i];
    if (design.kind != ControlKind::kLabel) continue;
    labels_[i].centred = design.centred;
    g_signal_connect(inner_[i], "draw", G_CALLBACK(OnDrawLabel), &labels_[i]);
  }
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(OnFocusIn), window_);
}

gboolean WindowSurface::OnFocusIn(GtkWidget*, GdkEvent*, gpointer window) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);  // seen
  return FALSE;
}

void WindowSurface::HoldAwake() {
  GtkApplication* app = gtk_window_get_application(GTK_WINDOW(window_));
  if (app == nullptr || inhibit_ != 0) return;
  // 0 when the session offers no inhibit (no session manager or portal):
  // the run goes on regardless.
  inhibit_ = gtk_application_inhibit(app, GTK_WINDOW(window_), GTK_APPLICATION_INHIBIT_SUSPEND,
                                     ToUtf8(kKeepAwakeReason).c_str());
}

void WindowSurface::ReleaseAwake() {
  GtkApplication* app = gtk_window_get_application(GTK_WINDOW(window_));
  if (app != nullptr && inhibit_ != 0) gtk_application_uninhibit(app, inhibit_);
  inhibit_ = 0;
}

void WindowSurface::AskForAttention() {
  // Asked before the message takes the focus from the window, if it does.
  if (!gtk_window_is_active(GTK_WINDOW(window_))) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
  }
}

gboolean WindowSurface::OnDrawLabel(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const Label& label = *static_cast<const Label*>(data);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, label.shown.c_str());
  int textWidth = 0;
  int textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  // No background of its own: the window's shows through.
  gtk_render_layout(gtk_widget_get_style_context(widget), cr,
                    label.centred ? (width - textWidth) / 2 : 0, (height - textHeight) / 2, layout);
  g_object_unref(layout);
  return FALSE;
}

bool WindowSurface::OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

bool WindowSurface::PostToOwner(std::function<void()> task) { return tasks_.Post(std::move(task)); }

gboolean WindowSurface::OnTasksReady(GSource* source, GSourceFunc, gpointer self) {
  // Not ready again until the next wake, which comes after this batch.
  g_source_set_ready_time(source, -1);
  static_cast<WindowSurface*>(self)->tasks_.RunPending();
  return G_SOURCE_CONTINUE;
}

void WindowSurface::Close() {
  tasks_.Close();  // no wake comes after this
  g_source_destroy(tasksSource_);
}

Text WindowSurface::ReadControl(Control control) {
  GtkWidget* widget = inner_[Index(control)];
  switch (kWindowDesign[Index(control)].kind) {
    case ControlKind::kButton: return FromUtf8(gtk_button_get_label(GTK_BUTTON(widget)));
    case ControlKind::kEdit: return FromUtf8(gtk_entry_get_text(GTK_ENTRY(widget)));
    case ControlKind::kMultiLineEdit: {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      char* utf8 = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      Text text = FromUtf8(utf8);
      g_free(utf8);
      return text;
    }
    case ControlKind::kLabel: return labels_[Index(control)].text;
  }
  return Text();
}

void WindowSurface::WriteControl(Control control, const Text& text) {
  GtkWidget* widget = inner_[Index(control)];
  const std::string utf8 = ToUtf8(text);
  switch (kWindowDesign[Index(control)].kind) {
    case ControlKind::kButton: gtk_button_set_label(GTK_BUTTON(widget), utf8.c_str()); break;
    case ControlKind::kEdit: gtk_entry_set_text(GTK_ENTRY(widget), utf8.c_str()); break;
    case ControlKind::kMultiLineEdit:
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), utf8.c_str(), -1);
      break;
    case ControlKind::kLabel: {
      Label& label = labels_[Index(control)];
      label.text = text;
      label.shown = LabelLine(utf8);
      atk_object_set_name(gtk_widget_get_accessible(widget), label.shown.c_str());
      gtk_widget_queue_draw(widget);
      break;
    }
  }
  if (HidesProgress(control)) HideProgress();
}

void WindowSurface::ShowProgress(std::int64_t received, std::int64_t total) {
  GtkProgressBar* bar = GTK_PROGRESS_BAR(progress_);
  if (total > 0) {
    gtk_progress_bar_set_fraction(bar, static_cast<double>(received) / static_cast<double>(total));
  } else {
    gtk_progress_bar_pulse(bar);  // size unknown
  }
  gtk_widget_show(progress_);
}

void WindowSurface::HideProgress() {
  gtk_widget_hide(progress_);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
}

void WindowSurface::HandlePendingEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

int WindowSurface::ShowMessageBox(const Text& text, int, const Text& title) {
  auto box = std::make_shared<MessageBoxState>();
  box->surface = this;
  // The box goes with its run: the stop comes on the main thread (the
  // button, the close) and the dismissal follows the box's opening there.
  StopCallback onStop([this, box] {
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      box->stopped = true;
      box->changed.notify_all();
    }
    if (OnOwnerThread()) {
      DismissMessageBox(box);  // the click's own turn of the loop
    } else {
      PostToOwner([this, box] { DismissMessageBox(box); });
    }
  });
  // Opened on the main thread, unless the run was stopped before it got there.
  const bool posted = PostToOwner([this, box, text, title] {
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      if (box->stopped) return;
    }
    OpenMessageBox(box, text, title);
  });
  if (!posted) return -1;
  std::unique_lock<std::mutex> lock(box->mutex);
  box->changed.wait(lock, [&] { return box->answered || box->stopped; });
  return box->answered ? 0 : -1;
}

void WindowSurface::OpenMessageBox(const std::shared_ptr<MessageBoxState>& box, const Text& text,
                                   const Text& title) {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", ToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), ToUtf8(title).c_str());
  LayOutAsDialog(dialog);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(OnMessageResponse), new std::shared_ptr<MessageBoxState>(box),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<MessageBoxState>*>(data); },
      GConnectFlags(0));
  // The message in the focus has been seen as well as the window.
  g_signal_connect(dialog, "focus-in-event", G_CALLBACK(OnFocusIn), window_);
  box->dialog = dialog;
  message_ = dialog;
  AskForAttention();
  gtk_widget_show(dialog);
}

void WindowSurface::OnMessageResponse(GtkDialog* dialog, gint, gpointer data) {
  // OK, Esc or the close box: the one-button box was answered.
  std::shared_ptr<MessageBoxState> box = *static_cast<std::shared_ptr<MessageBoxState>*>(data);
  box->dialog = nullptr;
  if (box->surface->message_ == GTK_WIDGET(dialog)) box->surface->message_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  std::lock_guard<std::mutex> lock(box->mutex);
  box->answered = true;
  box->changed.notify_all();
}

void WindowSurface::DismissMessageBox(const std::shared_ptr<MessageBoxState>& box) {
  if (box->dialog == nullptr) return;
  GtkWidget* dialog = box->dialog;
  box->dialog = nullptr;
  if (message_ == dialog) message_ = nullptr;
  gtk_widget_destroy(dialog);
}

}  // namespace kestrin
