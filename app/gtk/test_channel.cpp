/*
 * Answers a test's questions about the live window over standard input and output.
 * AttachTestChannel waits for the toplevel's first draw, then watches file descriptor 0. OnInput
 * reads one line at a time and splits it at its first space into a command and an argument. Answer
 * passes these to a builder that reads the widgets directly and returns JSON members without
 * braces. OnInput wraps that result in an object, writes it as one line and flushes it. When input
 * ends or fails, the window closes as its close box would.
 */
#include "app/gtk/test_channel.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

#include "app/gtk/main_window.h"
#include "app/options.h"
#include "app/window_design.h"
#include "text/json.h"

namespace kestrin {
namespace {

// Gives the JSON literal for a C++ bool; callers turn GTK's gboolean into bool first with !=
// FALSE.
const char* Flag(bool value) { return value ? "true" : "false"; }

// Turns \t, \n and \r into tab, newline and carriage return; any other escaped character stands
// for itself, so a doubled backslash gives one. For example, a\tb becomes a, tab, b.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last character has nothing after it to escape, so it is kept as it
    // is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The widget's box in the client area.
GdkRectangle BoxIn(GtkWidget* widget, GtkWidget* client) {
  // The size comes from the allocation and the origin comes from mapping the widget's (0,0) into
  // the client's coordinates.
  GdkRectangle box{0, 0, gtk_widget_get_allocated_width(widget),
                   gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, client, 0, 0, &box.x, &box.y);
  return box;
}

// Where a widget's top left is on the screen.
void ScreenPoint(GtkWidget* widget, int* x, int* y) {
  // Adds the widget's offset inside its toplevel to the toplevel's origin on the screen. For
  // example, (10,20) in a window at (100,200) gives (110,220).
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  *x = ox + wx;
  *y = oy + wy;
}

// Searches depth first for the first GtkButton and skips hidden children with their subtrees. The
// widget passed in is not checked for visibility itself.
GtkWidget* FindButton(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(c->data))) found = FindButton(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  return found;
}

// Gives the members with no braces, so callers can splice them in among other members of the same
// object.
std::string Box(const GdkRectangle& box) {
  return "\"x\":" + std::to_string(box.x) + ",\"y\":" + std::to_string(box.y) +
         ",\"width\":" + std::to_string(box.width) + ",\"height\":" + std::to_string(box.height);
}

// Controls are reported in kWindowDesign's order, each with its outer widget's box and its inner
// widget's state and text.
std::string Layout(MainWindow& window) {
  GtkWidget* client = window.Client();
  GtkWindow* top = GTK_WINDOW(window.Toplevel());
  std::string out =
      "\"window\":{\"width\":" + std::to_string(gtk_widget_get_allocated_width(client)) +
      ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(client)) +
      ",\"resizable\":" + Flag(gtk_window_get_resizable(top) != FALSE) +
      ",\"title\":" + JsonString(gtk_window_get_title(top)) +
      // The resolution the design is laid out at, and the toolkit's
      // own screen pixels per logical one (a whole GDK_SCALE).
      ",\"dpi\":" + std::to_string(window.Dpi()) +
      ",\"scale\":" + std::to_string(gtk_widget_get_scale_factor(client)) + "},\"controls\":[";
  // Puts a comma before every control except the first.
  bool first = true;
  for (const ControlDesign& design : kWindowDesign) {
    GtkWidget* outer = window.OuterWidget(design.control);
    GtkWidget* inner = window.InnerWidget(design.control);
    // Only entries and text views can report editable; every other widget counts as read-only.
    bool editable = GTK_IS_ENTRY(inner)       ? gtk_editable_get_editable(GTK_EDITABLE(inner))
                    : GTK_IS_TEXT_VIEW(inner) ? gtk_text_view_get_editable(GTK_TEXT_VIEW(inner))
                                              : false;
    bool multiLine = GTK_IS_TEXT_VIEW(inner);
    bool wraps = multiLine && gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(inner)) != GTK_WRAP_NONE;
    bool scrollBars = false;
    // A bar counts as shown only when it is both mapped and child-visible.
    if (GTK_IS_SCROLLED_WINDOW(outer)) {
      GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(outer);
      for (GtkWidget* bar : {gtk_scrolled_window_get_hscrollbar(scrolled),
                             gtk_scrolled_window_get_vscrollbar(scrolled)}) {
        scrollBars =
            scrollBars || (gtk_widget_get_mapped(bar) && gtk_widget_get_child_visible(bar));
      }
    }
    // The accessible id and name can be null, and each null is written as "".
    AtkObject* accessible = gtk_widget_get_accessible(inner);
    const char* id = atk_object_get_accessible_id(accessible);
    const char* name = atk_object_get_name(accessible);
    out += std::string(first ? "" : ",") + "{\"name\":" + JsonString(ToUtf8(ControlName(design.control))) +
           "," + Box(BoxIn(outer, client)) + ",\"mapped\":" + Flag(gtk_widget_get_mapped(outer) != FALSE) +
           ",\"editable\":" + Flag(editable) + ",\"multiLine\":" + Flag(multiLine) +
           ",\"wraps\":" + Flag(wraps) + ",\"scrollBars\":" + Flag(scrollBars) +
           ",\"id\":" + JsonString(id ? id : "") + ",\"accessibleName\":" + JsonString(name ? name : "") +
           ",\"text\":" + JsonString(ToUtf8(window.Surface().ReadControl(design.control))) + "}";
    first = false;
  }
  GtkWidget* bar = window.Progress();
  GdkRectangle barBox = BoxIn(bar, client);
  if (!gtk_widget_get_mapped(bar)) {
    // Hidden, it has no box of its own yet: where it will show.
    gtk_container_child_get(GTK_CONTAINER(client), bar, "x", &barBox.x, "y", &barBox.y, nullptr);
    // Gives -1 for any dimension with no size request set.
    gtk_widget_get_size_request(bar, &barBox.width, &barBox.height);
  }
  // Writes the fraction with three decimals, so 0.5 becomes 0.500.
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, "%.3f",
                gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)));
  out += "],\"progress\":{" + Box(barBox) +
         ",\"mapped\":" + Flag(gtk_widget_get_mapped(bar) != FALSE) + ",\"fraction\":" + fraction +
         "}";
  return out;
}

// Writes an [x,y] JSON array.
std::string Point(int x, int y) { return "[" + std::to_string(x) + "," + std::to_string(y) + "]"; }

// With no options menu yet, reports it closed with no items. While an item is unmapped, x and y
// stay 0, so its "at" is only half its allocated size and not a screen point.
std::string Menu(MainWindow& window) {
  OptionsMenu* options = window.Options();
  if (options == nullptr) return "\"open\":false,\"items\":[]";
  std::string out = std::string("\"open\":") + Flag(gtk_widget_get_mapped(options->Menu()) != FALSE) +
                    ",\"items\":[";
  for (int row = 0; row < kOptionItemCount; ++row) {
    GtkWidget* item = options->Item(row);
    int x = 0, y = 0;
    if (gtk_widget_get_mapped(item)) ScreenPoint(item, &x, &y);
    // The caption comes from the kOptionsMenu table and not from the widget's label.
    out += std::string(row == 0 ? "" : ",") + "{\"text\":" + JsonString(ToUtf8(kOptionsMenu[row].caption));
    out += std::string(",\"sensitive\":") + Flag(gtk_widget_is_sensitive(item) != FALSE);
    // The "checked" member is written only for check items.
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      out += std::string(",\"checked\":") +
             Flag(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE);
    }
    out += ",\"at\":" + Point(x + gtk_widget_get_allocated_width(item) / 2,
                              y + gtk_widget_get_allocated_height(item) / 2) + "}";
  }
  return out + "]";
}

// The list of followed books: whether it is open, where it is (its client
// area on screen and its size, for a picture), its rows with the centre of
// each on screen, the selected row, the problem line, and the buttons.
std::string Following(MainWindow& window) {
  // The dialog pointer is null until the list is first made. Once made but unmapped, the list also
  // reports closed.
  FollowingDialog* dialog = window.Following();
  if (dialog == nullptr || !gtk_widget_get_mapped(dialog->Window())) return "\"open\":false";
  GtkWidget* top = dialog->Window();
  int ox = 0, oy = 0;
  ScreenPoint(top, &ox, &oy);
  std::string out = "\"open\":true,\"title\":" + JsonString(gtk_window_get_title(GTK_WINDOW(top))) +
                    ",\"origin\":" + Point(ox, oy) +
                    ",\"width\":" + std::to_string(gtk_widget_get_allocated_width(top)) +
                    ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(top)) +
                    ",\"scale\":" + std::to_string(gtk_widget_get_scale_factor(top)) + ",\"rows\":[";
  GtkTreeView* view = GTK_TREE_VIEW(dialog->List());
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  // The index counts rows alongside the iterator, so each row's path can be built from it.
  int index = 0;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter), ++index) {
    out += index == 0 ? "{" : ",{";
    // Model columns 0, 1, 2 and so on map to these keys in order.
    const char* keys[kFollowingColumnCount] = {"title", "episodes", "lastCheck", "lastError"};
    for (int column = 0; column < kFollowingColumnCount; ++column) {
      gchar* text = nullptr;
      // gtk_tree_model_get hands back a copy of the string, which is freed below.
      gtk_tree_model_get(model, &iter, column, &text, -1);
      out += std::string(column == 0 ? "" : ",") + "\"" + keys[column] + "\":" + JsonString(text ? text : "");
      g_free(text);
    }
    // The first cell's centre, from the list's own window to the screen.
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    GdkRectangle cell{};
    // The cell area is in the tree view's bin-window coordinates. That is why its centre is
    // converted to widget coordinates before the widget's screen point is added.
    gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, 0), &cell);
    gtk_tree_path_free(path);
    int wx = 0, wy = 0, sx = 0, sy = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + cell.width / 2,
                                                      cell.y + cell.height / 2, &wx, &wy);
    ScreenPoint(GTK_WIDGET(view), &sx, &sy);
    out += ",\"at\":" + Point(sx + wx, sy + wy) + "}";
  }
  // The problem and schedule lines are reported only while their labels are visible; otherwise
  // they are "".
  out += "],\"selected\":" + std::to_string(dialog->Selected()) + ",\"problem\":" +
         JsonString(gtk_widget_get_visible(dialog->ProblemLabel())
                        ? gtk_label_get_text(GTK_LABEL(dialog->ProblemLabel()))
                        : "") +
         ",\"schedule\":" +
         JsonString(gtk_widget_get_visible(dialog->ScheduleLabel())
                        ? gtk_label_get_text(GTK_LABEL(dialog->ScheduleLabel()))
                        : "") +
         ",\"time\":" + JsonString(gtk_entry_get_text(GTK_ENTRY(dialog->TimeField()))) + ",\"buttons\":[";
  // Buttons are reported in FollowingButton order, with captions from kFollowingButtons.
  for (int i = 0; i < kFollowingButtonCount; ++i) {
    GtkWidget* button = dialog->Button(static_cast<FollowingButton>(i));
    int x = 0, y = 0;
    ScreenPoint(button, &x, &y);
    out += std::string(i == 0 ? "" : ",") + "{\"text\":" + JsonString(ToUtf8(kFollowingButtons[i])) +
           ",\"sensitive\":" + Flag(gtk_widget_is_sensitive(button) != FALSE) + ",\"at\":" +
           Point(x + gtk_widget_get_allocated_width(button) / 2,
                 y + gtk_widget_get_allocated_height(button) / 2) +
           "}";
  }
  return out + "]";
}

// The about box: whether it is open, what it says, where it is (for a
// picture) and its logo's size.
std::string About(MainWindow& window) {
  // The list returned here does not hold references to the windows, so only the list itself is
  // freed. If several windows match, the last one wins.
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* about = nullptr;
  for (GList* each = tops; each != nullptr; each = each->next) {
    // Only a mapped about dialog that is transient for the main window counts.
    if (GTK_IS_ABOUT_DIALOG(each->data) && gtk_widget_get_mapped(GTK_WIDGET(each->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(each->data)) == GTK_WINDOW(window.Toplevel()))
      about = GTK_WIDGET(each->data);
  }
  g_list_free(tops);
  if (about == nullptr) return "\"open\":false";
  GtkAboutDialog* box = GTK_ABOUT_DIALOG(about);
  auto text = [](const char* value) { return JsonString(value ? value : ""); };
  int ox = 0, oy = 0;
  ScreenPoint(about, &ox, &oy);
  // A missing logo reports width 0.
  GdkPixbuf* logo = gtk_about_dialog_get_logo(box);
  return "\"open\":true,\"title\":" + text(gtk_window_get_title(GTK_WINDOW(about))) +
         ",\"name\":" + text(gtk_about_dialog_get_program_name(box)) +
         ",\"version\":" + text(gtk_about_dialog_get_version(box)) +
         ",\"comments\":" + text(gtk_about_dialog_get_comments(box)) +
         ",\"copyright\":" + text(gtk_about_dialog_get_copyright(box)) +
         ",\"mit\":" + Flag(gtk_about_dialog_get_license_type(box) == GTK_LICENSE_MIT_X11) +
         ",\"website\":" + text(gtk_about_dialog_get_website(box)) +
         ",\"logo\":" + std::to_string(logo ? gdk_pixbuf_get_width(logo) : 0) +
         ",\"origin\":" + Point(ox, oy) +
         ",\"width\":" + std::to_string(gtk_widget_get_allocated_width(about)) +
         ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(about));
}

// 手机收听…: whether it is open, on, the feed address, and the QR code's
// box on screen (for a picture that zbarimg reads).
std::string Phone(MainWindow& window) {
  // The phone dialog is reached through the followed-books list, so it is null if either of them
  // was never made.
  FollowingDialog* list = window.Following();
  PhoneDialog* dialog = list != nullptr ? list->Phone() : nullptr;
  if (dialog == nullptr || !gtk_widget_get_mapped(dialog->Window())) return "\"open\":false";
  std::string out = std::string("\"open\":true,\"on\":") + Flag(dialog->View().on) +
                    ",\"address\":" + JsonString(dialog->View().feedAddress) +
                    ",\"problem\":" + JsonString(ToUtf8(dialog->View().problem));
  int ox = 0, oy = 0;
  ScreenPoint(dialog->Window(), &ox, &oy);
  out += ",\"origin\":" + Point(ox, oy) +
         ",\"width\":" + std::to_string(gtk_widget_get_allocated_width(dialog->Window())) +
         ",\"height\":" + std::to_string(gtk_widget_get_allocated_height(dialog->Window()));
  // The code area is reported only while it exists and is mapped.
  if (dialog->Code() != nullptr && gtk_widget_get_mapped(dialog->Code())) {
    int x = 0, y = 0;
    ScreenPoint(dialog->Code(), &x, &y);
    out += ",\"code\":[" + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(gtk_widget_get_allocated_width(dialog->Code())) + "," +
           std::to_string(gtk_widget_get_allocated_height(dialog->Code())) + "]";
  }
  return out;
}

// The answer's fields after "ok"; empty: the command is not known.
std::string Answer(MainWindow& window, const std::string& command, const std::string& argument) {
  // Commands must match exactly. An empty result tells OnInput the command is not known.
  if (command == "layout") return Layout(window);
  // An unknown control name also returns "", so it is reported as an unknown command.
  if (command == "text") {
    for (const ControlDesign& design : kWindowDesign) {
      if (ToUtf8(ControlName(design.control)) == argument)
        return "\"text\":" + JsonString(ToUtf8(window.Surface().ReadControl(design.control)));
    }
    return "";
  }
  // Treats the first visible button in the open message as OK. A missing message or an unmapped
  // button reports it closed.
  if (command == "dialog") {
    GtkWidget* dialog = window.Surface().OpenMessage();
    GtkWidget* ok = dialog != nullptr ? FindButton(dialog) : nullptr;
    if (ok == nullptr || !gtk_widget_get_mapped(ok)) return "\"open\":false";
    char* text = nullptr;
    // Reads the dialog's "text" property as a copy, which g_free releases below.
    g_object_get(dialog, "text", &text, nullptr);
    int x = 0, y = 0;
    ScreenPoint(ok, &x, &y);
    std::string out = "\"open\":true,\"title\":" + JsonString(gtk_window_get_title(GTK_WINDOW(dialog))) +
                      ",\"text\":" + JsonString(text ? text : "") + ",\"ok\":" +
                      Point(x + gtk_widget_get_allocated_width(ok) / 2,
                            y + gtk_widget_get_allocated_height(ok) / 2);
    g_free(text);
    return out;
  }
  if (command == "origin") {
    int x = 0, y = 0;
    ScreenPoint(window.Client(), &x, &y);
    return "\"origin\":" + Point(x, y);
  }
  // Reports a name only when the window's focus widget is a control's inner widget and that widget
  // also holds input focus.
  if (command == "focus") {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window.Toplevel()));
    std::string name;
    for (const ControlDesign& design : kWindowDesign) {
      if (focus != nullptr && window.InnerWidget(design.control) == focus &&
          gtk_widget_has_focus(focus)) {
        name = ToUtf8(ControlName(design.control));
      }
    }
    return "\"focus\":" + JsonString(name);
  }
  if (command == "clipboard") {
    // The length is passed explicitly, so the whole unescaped text goes on the clipboard.
    std::string text = Unescaped(argument);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return "\"set\":true";
  }
  if (command == "click") {
    // Emits clicked directly instead of through input, which is why it works even while a modal
    // message is open.
    gtk_button_clicked(GTK_BUTTON(window.InnerWidget(Control::按钮1)));
    return "\"clicked\":true";
  }
  if (command == "menu") return Menu(window);
  if (command == "following") return Following(window);
  if (command == "about") return About(window);
  if (command == "phone") return Phone(window);
  if (command == "phone-click") {
    // 手机收听… pressed, as a click would.
    FollowingDialog* list = window.Following();
    // An insensitive button reports false without being clicked, as a real click on it would do
    // nothing.
    if (list == nullptr || !gtk_widget_is_sensitive(list->PhoneButton())) return "\"clicked\":false";
    gtk_button_clicked(GTK_BUTTON(list->PhoneButton()));
    return "\"clicked\":true";
  }
  if (command == "following-time") {
    // Typed into the list's hour field, then Enter.
    FollowingDialog* dialog = window.Following();
    if (dialog == nullptr || !gtk_widget_get_mapped(dialog->Window())) return "\"typed\":false";
    // Sets the text and then emits activate, as pressing Enter in the field would.
    gtk_entry_set_text(GTK_ENTRY(dialog->TimeField()), Unescaped(argument).c_str());
    g_signal_emit_by_name(dialog->TimeField(), "activate");
    return "\"typed\":true";
  }
  if (command == "running") return std::string("\"running\":") + Flag(window.Downloads().Running());
  if (command == "xid") {
    GdkWindow* top = gtk_widget_get_window(window.Toplevel());
    // Gives 0 when the window is not an X11 window.
    return "\"xid\":" + std::to_string(GDK_IS_X11_WINDOW(top) ? gdk_x11_window_get_xid(top) : 0);
  }
  return "";
}

// Handles one line per call. TRUE keeps the watch. End of input, an error or a hang-up closes the
// window and returns FALSE, which removes the watch.
gboolean OnInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& window = *static_cast<MainWindow*>(data);
  if ((condition & G_IO_IN) != 0) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
      std::string text(line, length);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // Splits at the first space only, so the argument keeps its own spaces. For example,
      // clipboard a b gives the command clipboard and the argument a b.
      std::size_t space = text.find(' ');
      std::string command = text.substr(0, space);
      std::string argument = space == std::string::npos ? "" : text.substr(space + 1);
      std::string fields = Answer(window, command, argument);
      // The error repeats the whole line, argument included.
      std::string answer = fields.empty()
                               ? "{\"ok\":false,\"error\":" + JsonString("unknown command: " + text) + "}\n"
                               : "{\"ok\":true," + fields + "}\n";
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      // Flushes at once, because the test waits on a pipe for this line.
      std::fflush(stdout);
      return TRUE;
    }
    g_free(line);
    // AGAIN means no full line is ready yet, so the watch stays.
    if (status == G_IO_STATUS_AGAIN) return TRUE;
  }
  // The test has gone: close as the close box does.
  gtk_window_close(GTK_WINDOW(window.Toplevel()));
  return FALSE;
}

// Questions are taken from the first time the window is drawn on: before,
// its controls may not have their boxes yet.
gboolean OnFirstDraw(GtkWidget* widget, cairo_t*, gpointer data) {
  // Disconnects itself so the channel is set up only once.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnFirstDraw), data);
  GIOChannel* channel = g_io_channel_unix_new(0);
  // A null encoding means no conversion and no buffering by the channel; lines pass through as raw
  // bytes.
  g_io_channel_set_encoding(channel, nullptr, nullptr);  // bytes: the lines are UTF-8
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, data);
  // The watch keeps its own reference to the channel, so this drops only the local one.
  g_io_channel_unref(channel);
  // Returning FALSE lets the rest of the draw go on.
  return FALSE;
}

}  // namespace

void AttachTestChannel(MainWindow& window) {
  // Connected after the window's own draw handlers, so the first frame is already drawn when the
  // channel opens.
  g_signal_connect_after(window.Toplevel(), "draw", G_CALLBACK(OnFirstDraw), &window);
}

}  // namespace kestrin
