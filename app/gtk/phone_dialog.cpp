/*
 * Shows a modal dialog about one followed book's phone feed. When the feed is on, it shows a QR
 * code of the feed address, the address itself, a copy button and a hint. When it is off, it
 * offers the local addresses and a button to turn it on; any problem the feed reports is shown
 * below either. Show creates the dialog once and only hides it between uses, and Fill rebuilds the
 * whole content from ReadPhoneFeed each time. OnTurnOn calls Fill again, and OnDraw and OnCopy
 * read view_ as the last Fill left it.
 */
#include "app/gtk/phone_dialog.h"

#include "app/gtk/window_surface.h"
#include "app/window_scale.h"

namespace kestrin {

// dpi scales the margins, the spacing and the QR module's pixels; settings and schedule go to
// ReadPhoneFeed and TurnPhoneFeedOn.
PhoneDialog::PhoneDialog(GtkWidget* parent, const SettingsLocation& settings,
                         const ScheduleSetup& schedule, int dpi)
    : parent_(parent), settings_(settings), schedule_(schedule), dpi_(dpi) {}

// The dialog is destroyed only here; closing it merely hides it.
PhoneDialog::~PhoneDialog() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// book_ is stored before Fill, which reads the feed for it; a second Show with another book
// refills the same dialog.
void PhoneDialog::Show(const FollowedBook& book) {
  book_ = book;
  if (window_ == nullptr) {
    // Modal over the parent, with a single Close button that answers GTK_RESPONSE_CLOSE, which
    // OnResponse turns into a hide.
    window_ = gtk_dialog_new_with_buttons(
        ToUtf8(kPhoneFeedTitle).c_str(), GTK_WINDOW(parent_),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), ToUtf8("关闭").c_str(),
        GTK_RESPONSE_CLOSE, nullptr);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "response", G_CALLBACK(OnResponse), this);
    // Kept for the next book: the close box hides it too.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  Fill();
  gtk_window_present(GTK_WINDOW(window_));
}

void PhoneDialog::Fill() {
  view_ = ReadPhoneFeed(settings_, book_);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(window_));
  // Each Fill replaces the previous content box whole. code_ and addresses_ are cleared because
  // their widgets went with it, and only the branch taken below sets one of them again.
  if (content_ != nullptr) gtk_widget_destroy(content_);
  code_ = addresses_ = nullptr;
  const int margin = ScaleForDpi(12, dpi_);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, ScaleForDpi(8, dpi_));
  gtk_container_set_border_width(GTK_CONTAINER(content_), margin);
  gtk_box_pack_start(GTK_BOX(area), content_, TRUE, TRUE, 0);
  GtkWidget* title = gtk_label_new(ToUtf8(view_.title).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  gtk_box_pack_start(GTK_BOX(content_), title, FALSE, FALSE, 0);
  if (view_.on) {
    // Whole pixels a module, the quiet zone included, so that no module is
    // smeared over two pixels: a camera reads sharp edges best.
    code_ = gtk_drawing_area_new();
    // Example: a 21-module code with a quiet zone of q modules at m pixels a module asks for (21 +
    // 2q) × m pixels a side, the same square OnDraw paints.
    const int side = (view_.code.size + 2 * kQrQuietZone) * QrModulePixels(dpi_);
    gtk_widget_set_size_request(code_, side, side);
    gtk_widget_set_halign(code_, GTK_ALIGN_CENTER);
    g_signal_connect(code_, "draw", G_CALLBACK(OnDraw), this);
    gtk_box_pack_start(GTK_BOX(content_), code_, FALSE, FALSE, 0);
    GtkWidget* address = gtk_label_new(view_.feedAddress.c_str());
    gtk_label_set_selectable(GTK_LABEL(address), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(address), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(address), PANGO_WRAP_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(address), 48);
    gtk_box_pack_start(GTK_BOX(content_), address, FALSE, FALSE, 0);
    GtkWidget* copy = gtk_button_new_with_label(ToUtf8(kPhoneFeedCopy).c_str());
    gtk_widget_set_halign(copy, GTK_ALIGN_CENTER);
    g_signal_connect(copy, "clicked", G_CALLBACK(OnCopy), this);
    gtk_box_pack_start(GTK_BOX(content_), copy, FALSE, FALSE, 0);
    GtkWidget* hint = gtk_label_new(ToUtf8(kPhoneFeedHint).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 40);
    gtk_box_pack_start(GTK_BOX(content_), hint, FALSE, FALSE, 0);
  } else if (!view_.addresses.empty()) {
    GtkWidget* line = gtk_label_new(ToUtf8(kPhoneFeedOffLine).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(line), 40);
    gtk_box_pack_start(GTK_BOX(content_), line, FALSE, FALSE, 0);
    // The first is proposed; with several, the listener chooses.
    addresses_ = gtk_combo_box_text_new();
    for (const std::string& each : view_.addresses)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(addresses_), each.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(addresses_), 0);
    // With one address there is nothing to choose, so the box only shows it.
    gtk_widget_set_sensitive(addresses_, view_.addresses.size() > 1);
    gtk_box_pack_start(GTK_BOX(content_), addresses_, FALSE, FALSE, 0);
    GtkWidget* on = gtk_button_new_with_label(ToUtf8(kPhoneFeedTurnOn).c_str());
    gtk_widget_set_halign(on, GTK_ALIGN_CENTER);
    g_signal_connect(on, "clicked", G_CALLBACK(OnTurnOn), this);
    gtk_box_pack_start(GTK_BOX(content_), on, FALSE, FALSE, 0);
  }
  if (!view_.problem.empty()) {
    GtkWidget* problem = gtk_label_new(ToUtf8(view_.problem).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(problem), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(problem), 40);
    gtk_box_pack_start(GTK_BOX(content_), problem, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(content_);
}

gboolean PhoneDialog::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  const auto* dialog = static_cast<PhoneDialog*>(self);
  const QrCode& code = dialog->view_.code;
  const int module = QrModulePixels(dialog->dpi_);
  const int side = (code.size + 2 * kQrQuietZone) * module;
  // White and black whatever the theme: a dark theme must not invert it.
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The white square also covers the quiet zone, because black is painted only where Dark is true.
  cairo_rectangle(cr, 0, 0, side, side);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code.size; ++y)
    for (int x = 0; x < code.size; ++x)
      if (code.Dark(x, y))
        cairo_rectangle(cr, (x + kQrQuietZone) * module, (y + kQrQuietZone) * module, module,
                        module);
  // All dark modules are collected as one path and filled at once.
  cairo_fill(cr);
  return TRUE;
}

void PhoneDialog::OnCopy(GtkButton*, gpointer self) {
  const auto* dialog = static_cast<PhoneDialog*>(self);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                         dialog->view_.feedAddress.c_str(), -1);
}

void PhoneDialog::OnTurnOn(GtkButton*, gpointer self) {
  auto* dialog = static_cast<PhoneDialog*>(self);
  gchar* chosen = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(dialog->addresses_));
  // No active entry gives TurnPhoneFeedOn an empty address.
  const std::string address = chosen != nullptr ? chosen : "";
  g_free(chosen);
  Text problem;
  TurnPhoneFeedOn(dialog->settings_, address, dialog->schedule_, &problem);
  // Reads the feed again, so the dialog shows the feed's state after the attempt, with a QR code
  // in place of the address choice once the feed reads as on.
  dialog->Fill();
  // A problem with the system's start (no user manager) shows under the code.
  if (!problem.empty() && dialog->view_.problem.empty()) {
    GtkWidget* line = gtk_label_new(ToUtf8(problem).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(line), 40);
    gtk_box_pack_start(GTK_BOX(dialog->content_), line, FALSE, FALSE, 0);
    gtk_widget_show(line);
  }
}

// Hidden rather than destroyed, so that Show can reuse the dialog for the next book.
void PhoneDialog::OnResponse(GtkDialog* window, gint, gpointer) {
  gtk_widget_hide(GTK_WIDGET(window));
}

}  // namespace kestrin
