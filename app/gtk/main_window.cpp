#include "app/gtk/main_window.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_window_created.h"
#include "app/window_design.h"
#include "app/window_rules.h"
#include "app/window_scale.h"
#include "host/run_directory.h"

// Made by glib-compile-resources from data/kestrin.gresource.xml.
extern "C" void kestrin_register_resource(void);

namespace kestrin {

namespace {

// Entries and buttons carry a theme minimum size (an entry's is about 150 px
// wide and 34 px high) that would outgrow the design's boxes.
const char kCss[] =
    "entry, button { min-height: 0; min-width: 0; }\n"
    "progressbar trough, progressbar progress { min-height: 6px; }\n";

// The design's boxes hold text of the system's 9-point GUI font; a larger
// theme font would cut the fixed captions ("当前网址：" in 56 px). The theme's
// family is kept, its size capped. Points grow with the screen's resolution
// as the boxes do (window_scale.h); a size in pixels is compared with the
// cap's pixels at that resolution.
constexpr int kDesignFontPoints = 9;

std::string WindowCss(int dpi) {
  std::string css = kCss;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(name != nullptr ? name : "");
  g_free(name);
  const int size = pango_font_description_get_size(font);
  const bool pixels = pango_font_description_get_size_is_absolute(font);
  pango_font_description_free(font);
  const bool tooBig = pixels ? size > ScaleForDpi(kDesignFontPoints * 4 / 3, dpi) * PANGO_SCALE
                             : size > kDesignFontPoints * PANGO_SCALE;
  if (tooBig) css += "* { font-size: " + std::to_string(kDesignFontPoints) + "pt; }\n";
  return css;
}

void ApplyCss(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The icon in the sizes a title bar, a task bar and a switcher ask for,
// built into the program (data/kestrin.gresource.xml).
void SetWindowIcon(GtkWidget* window) {
  static const bool registered = (kestrin_register_resource(), true);
  (void)registered;
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128}) {
    std::string path = "/org/kestrin/icons/kestrin-" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr))
      icons = g_list_append(icons, icon);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

MainWindow::MainWindow(const BookDownloadOptions& job, OptionsSetup setup)
    : jobControl_(&surface_, &surface_, job),
      options_(std::move(setup)),
      following_(options_, jobControl_) {
  options_.SetWindow(this);
  // Read at each start: a change counts from the next run.
  jobControl_.SetRunOptions([this](BookDownloadOptions* run) { options_.ApplyTo(run, &surface_); });
}

MainWindow::~MainWindow() {
  surface_.Close();
  followingDialog_.reset();
  optionsMenu_.reset();
  if (resolutionHandler_ != 0)
    g_signal_handler_disconnect(gdk_screen_get_default(), resolutionHandler_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

int MainWindow::ScreenDpi() {
  // The text scale (Xft.dpi, GDK_DPI_SCALE, a desktop's "large text"); a whole
  // GDK_SCALE is the toolkit's own and leaves this at 96.
  return DpiFromResolution(gdk_screen_get_resolution(gdk_screen_get_default()));
}

void MainWindow::LayOut() {
  gtk_widget_set_size_request(fixed_, ScaledClientWidth(dpi_), ScaledClientHeight(dpi_));
  for (const ControlDesign& design : kWindowDesign) {
    const DesignBox box = ScaledControlBox(design.control, dpi_);
    GtkWidget* widget = outer_[Index(design.control)];
    gtk_widget_set_size_request(widget, box.width, box.height);
    gtk_fixed_move(GTK_FIXED(fixed_), widget, box.left, box.top);
  }
  const DesignBox bar = ScaledProgressBox(dpi_);
  gtk_widget_set_size_request(progress_, bar.width, bar.height);
  gtk_fixed_move(GTK_FIXED(fixed_), progress_, bar.left, bar.top);
}

void MainWindow::OnResolutionChanged(GdkScreen*, GParamSpec*, gpointer self) {
  // The text scale changed while the window is open: the boxes follow the font.
  auto* window = static_cast<MainWindow*>(self);
  const int dpi = ScreenDpi();
  if (dpi == window->dpi_) return;
  window->dpi_ = dpi;
  window->LayOut();
}

void MainWindow::Create() {
  dpi_ = ScreenDpi();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, WindowCss(dpi_).c_str(), -1, nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), ToUtf8(kWindowTitle).c_str());
  // Fixed frame: the client area is the design's, whatever the theme asks.
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  SetWindowIcon(window_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);

  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);

  for (const ControlDesign& design : kWindowDesign) {
    GtkWidget* widget = MakeControl(design.control);
    ApplyCss(widget, css);
    if (inner_[Index(design.control)] != widget) ApplyCss(inner_[Index(design.control)], css);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, 0, 0);  // placed by LayOut
    outer_[Index(design.control)] = widget;

    AtkObject* accessible = gtk_widget_get_accessible(inner_[Index(design.control)]);
    atk_object_set_accessible_id(accessible, ToUtf8(ControlName(design.control)).c_str());
    if (design.accessibleName != nullptr) {
      atk_object_set_name(accessible, ToUtf8(design.accessibleName).c_str());
    }
  }

  // Shown only while an episode's audio downloads.
  progress_ = gtk_progress_bar_new();
  ApplyCss(progress_, css);
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(progress_), 0.1);
  gtk_fixed_put(GTK_FIXED(fixed_), progress_, 0, 0);
  gtk_widget_set_no_show_all(progress_, TRUE);
  g_object_unref(css);
  LayOut();
  resolutionHandler_ = g_signal_connect(gdk_screen_get_default(), "notify::resolution",
                                        G_CALLBACK(OnResolutionChanged), this);

  surface_.Attach(window_, inner_, progress_);
  for (int i = 0; i < kControlCount; ++i) {
    surface_.WriteControl(static_cast<Control>(i), InitialControlText(static_cast<Control>(i)));
  }
  OnMainWindowCreated(options_);
  optionsMenu_ = std::make_unique<OptionsMenu>(window_, &options_);

  gtk_widget_show_all(fixed_);
  gtk_widget_realize(window_);
  // A title bar with a minimize box and no maximize box, for window managers
  // that read these hints.
  gdk_window_set_functions(gtk_widget_get_window(window_),
                           GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  gtk_widget_show(window_);
}

void MainWindow::ShowInformation(const Text& title, const Text& text) {
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", ToUtf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), ToUtf8(title).c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void MainWindow::ShowAbout() {
  // One about box: a second choice of the item brings it to the front.
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* about = nullptr;
  for (GList* each = tops; each != nullptr; each = each->next) {
    if (GTK_IS_ABOUT_DIALOG(each->data) &&
        gtk_window_get_transient_for(GTK_WINDOW(each->data)) == GTK_WINDOW(window_))
      about = GTK_WIDGET(each->data);
  }
  g_list_free(tops);
  if (about == nullptr) {
    about = gtk_about_dialog_new();
    GtkAboutDialog* box = GTK_ABOUT_DIALOG(about);
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(window_));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
    gtk_about_dialog_set_program_name(box, ToUtf8(kAboutName).c_str());
    gtk_about_dialog_set_version(box, KESTRIN_VERSION);
    gtk_about_dialog_set_comments(box,
                                  ToUtf8(ConcatText(kAboutComments, "\n", kAboutLicence)).c_str());
    gtk_about_dialog_set_copyright(box, kAboutCopyright);
    gtk_about_dialog_set_license_type(box, GTK_LICENSE_MIT_X11);
    gtk_about_dialog_set_website(box, kAboutWebsite);
    gtk_about_dialog_set_website_label(box, kAboutWebsite);
    // The logo at the window's resolution, from the largest icon: 128 pixels
    // at 96 DPI, 192 at 144.
    const int side = 128 * dpi_ / 96;
    if (GdkPixbuf* logo = gdk_pixbuf_new_from_resource_at_scale(
            "/org/kestrin/icons/kestrin-256.png", side, side, TRUE, nullptr)) {
      gtk_about_dialog_set_logo(box, logo);
      g_object_unref(logo);
    }
    // Close and Esc end it; the "response" is the only way the box says so.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  }
  gtk_window_present(GTK_WINDOW(about));
  // Once shown: the box titles itself "About NAME" in English until then.
  gtk_window_set_title(GTK_WINDOW(about), ToUtf8(kAboutTitle).c_str());
}

bool MainWindow::InFront() const {
  // The window, or one of its own over it: the list, a message, the about box.
  GList* tops = gtk_window_list_toplevels();
  bool front = false;
  for (GList* each = tops; each != nullptr && !front; each = each->next) {
    GtkWindow* top = GTK_WINDOW(each->data);
    const bool ours = GTK_WIDGET(top) == window_ || gtk_window_get_transient_for(top) == GTK_WINDOW(window_);
    front = ours && gtk_window_is_active(top);
  }
  g_list_free(tops);
  return front;
}

void MainWindow::ShowFollowing() {
  // Made at its first use: a window whose items are never used has no more
  // widgets than the designed one.
  if (!followingDialog_) followingDialog_ = std::make_unique<FollowingDialog>(window_, &following_, dpi_);
  followingDialog_->Present();
}

GtkWidget* MainWindow::MakeControl(Control control) {
  const ControlDesign& design = kWindowDesign[Index(control)];
  GtkWidget* widget = nullptr;
  switch (design.kind) {
    case ControlKind::kButton:
      widget = gtk_button_new_with_label("");
      g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), this);
      inner_[Index(control)] = widget;
      return widget;
    case ControlKind::kEdit:
      widget = gtk_entry_new();
      // Without this an entry asks for about 150 px whatever its box.
      gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
      // Enter has no window-wide effect: there is no default to activate.
      gtk_entry_set_activates_default(GTK_ENTRY(widget), FALSE);
      if (control == Control::编辑框2) {
        g_signal_connect(widget, "key-press-event", G_CALLBACK(OnPauseKeyPress), nullptr);
      }
      inner_[Index(control)] = widget;
      return widget;
    case ControlKind::kMultiLineEdit: {
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
      // Tab moves on to the next control, as in every other box.
      gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
      gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 4);
      gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 2);
      // The frame: inset, and clipping the view to the design's box. EXTERNAL
      // scrolls to the cursor without scroll bars and keeps a long text from
      // growing the box.
      widget = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_EXTERNAL,
                                     GTK_POLICY_EXTERNAL);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
      gtk_container_add(GTK_CONTAINER(widget), view);
      inner_[Index(control)] = view;
      return widget;
    }
    case ControlKind::kLabel: {
      // Drawn by the surface: a GtkLabel in a GtkFixed neither clips to its
      // box nor keeps a line break off a second line.
      widget = gtk_drawing_area_new();
      atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_LABEL);
      inner_[Index(control)] = widget;
      return widget;
    }
  }
  return widget;
}

void MainWindow::OnButtonClicked(GtkButton*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // A start that waits for a stopping run handles events meanwhile; a second
  // click then must not start the handler again inside the first.
  if (window->inClick_ || window->closing_) return;
  window->inClick_ = true;
  window->jobControl_.OnStartStopClicked();
  window->inClick_ = false;
}

gboolean MainWindow::OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // Before the focused control sees it, so the multi-line box closes too.
  if (event->keyval == GDK_KEY_Escape) {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
  }
  return FALSE;
}

gboolean MainWindow::OnPauseKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  // Shortcuts (paste, select all) and control keys pass; so does what an
  // input method composes.
  if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
  const gunichar c = gdk_keyval_to_unicode(event->keyval);
  if (c == 0 || g_unichar_iscntrl(c)) return FALSE;
  return PauseBoxAcceptsTyped(c) ? FALSE : TRUE;  // TRUE: the key is dropped
}

gboolean MainWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->closing_) return TRUE;
  window->closing_ = true;
  // The run stops at once; the loop keeps turning until its worker has gone,
  // so nothing is left half-written and no worker call meets a dead window.
  window->jobControl_.End();
  if (GtkApplication* app = gtk_window_get_application(GTK_WINDOW(window->window_))) {
    g_application_quit(G_APPLICATION(app));
  }
  return TRUE;  // the window goes with the program
}

namespace {

// What the application's activation needs: the job, the test variant's
// channel, and where the window lives.
struct Activation {
  const BookDownloadOptions* job;
  const std::function<void(MainWindow&)>* ready;
  const OptionsSetup* setup;
  std::unique_ptr<MainWindow> window;
};

void OnActivate(GApplication* app, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (activation->window) return;  // one window per process
  activation->window = std::make_unique<MainWindow>(*activation->job, *activation->setup);
  MainWindow& window = *activation->window;
  InstallControlSurface(&window.Surface());
  window.Create();
  // The application's window: its inhibit of suspend names this window.
  gtk_application_add_window(GTK_APPLICATION(app), GTK_WINDOW(window.Toplevel()));
  if (*activation->ready) (*activation->ready)(window);
}

}  // namespace

int RunMainWindow(const BookDownloadOptions& job, const std::function<void(MainWindow&)>& ready,
                  const OptionsSetup& setup) {
  StartHostServices();
  // The window's class (WM_CLASS) is the id, the desktop entry's
  // StartupWMClass, so that a desktop matches the window to its entry.
  g_set_prgname(kApplicationId);
  // A GtkApplication for the session's inhibit of suspend during a run.
  // NON_UNIQUE: every start is a window of its own, not a call to one
  // already open.
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  Activation activation{&job, &ready, &setup, nullptr};
  g_signal_connect(app, "activate", G_CALLBACK(OnActivate), &activation);
  g_application_run(G_APPLICATION(app), 0, nullptr);
  if (activation.window) {
    // A worker still running only finds the surface gone from here on.
    InstallControlSurface(nullptr);
    activation.window->Surface().Close();
    EndProcessIfWorkerOutlived(activation.window->Downloads());
    activation.window.reset();
  }
  g_object_unref(app);
  return 0;
}

}  // namespace kestrin
