// The small kit of material-style pieces the screens share, built on Qt
// Widgets and coloured by the theme: icons from the bundled icon font, chips,
// segmented buttons, a banner, the snack bar and the bottom sheet.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QKeyEvent;
class QHBoxLayout;
class QToolButton;
class QTimer;
class QVBoxLayout;

// Registers the bundled fonts (text and icons) once; waits for the worker
// that startLoadingBundledFonts started, if any.
void loadBundledFonts();
// Starts registering the fonts on a worker thread, so that start-up can go
// on meanwhile (reading fontconfig's list of system fonts comes with it).
// Call once the application object exists, before any text is measured.
// The application icon of the header is decoded on a worker alongside.
void startLoadingBundledFonts();
// Waits for the workers startLoadingBundledFonts started: they use the
// toolkit, so they must end before the application object does.
void finishLoadingBundledAssets();
// The application icon, `size` pixels square; null when the asset is missing.
QPixmap appIconPixmap(int size);
// The family of the icon font.
QString iconFontFamily();

// Sets a tooltip that shows `text` as it is: Qt renders a tooltip that looks
// like markup as rich text, so a camera, file or folder named
// "<b>IMG</b>_0001.jpg" would be shown bold. Every outside text in a tooltip
// goes through here.
void setPlainToolTip(QWidget* widget, const QString& text);

// A label that shows `text` as it is, never as markup (camera, file, preset,
// gallery and server texts come from outside), wrapping between words.
// `tone` is the theme's label tone ("secondary", "error"), none for the
// page's own text colour.
QLabel* plainTextLabel(const QString& text, QWidget* parent, const QString& objectName = {},
                       const char* tone = nullptr);

// A flat tool button showing one glyph of the icon font.
QToolButton* glyphButton(const QString& icon, int size, const QString& objectName, QWidget* parent = nullptr);

// One icon of the icon font, named by its ligature ("photo_camera").
class MaterialIcon : public QLabel {
    Q_OBJECT
public:
    explicit MaterialIcon(const QString& name, int size = 20, QWidget* parent = nullptr);
    void setIcon(const QString& name) { setText(name); }
    void setColor(const QColor& color);
};

// A compact rounded button with an optional leading icon; a choice chip is
// checkable and shows its state.
class Chip : public QPushButton {
    Q_OBJECT
public:
    explicit Chip(const QString& text, const QString& icon = {}, QWidget* parent = nullptr);
    void setIconName(const QString& icon);
    void setHighlighted(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeIcon();
};

class ChoiceChip : public Chip {
    Q_OBJECT
public:
    explicit ChoiceChip(const QString& text, QWidget* parent = nullptr);
};

// A row of connected checkable buttons of which exactly one is selected.
class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    // Replaces the segments; `selected` is the index of the checked one.
    // `icons` (icon-font names), when given, go before the labels.
    void setSegments(const QStringList& labels, int selected, const QStringList& icons = {});
    int selected() const;
    QPushButton* segment(int index) const;

signals:
    void selectedChanged(int index);

private:
    QHBoxLayout* layout_;
    QButtonGroup* group_;
};

// A strip across the top of a page with an icon, a message and actions.
class Banner : public QFrame {
    Q_OBJECT
public:
    explicit Banner(const QString& icon, const QString& message, QWidget* parent = nullptr);
    QPushButton* addAction(const QString& text, std::function<void()> onClick);

private:
    QHBoxLayout* actions_;
};

// A floating message at the bottom of a window; showing a new one replaces
// the one shown.
class ElidedLabel;

class SnackBar : public QFrame {
    Q_OBJECT
public:
    static SnackBar* show(QWidget* host, const QString& message, int milliseconds = 4000);
    static SnackBar* current(QWidget* host);
    QString message() const;
    // Longer messages end in an ellipsis on the last line.
    static constexpr int kMaxLines = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* host, const QString& message, int milliseconds);
    void place();
    ElidedLabel* label_;
    QTimer* timer_;
};

// Makes an overlay laid over its window (a sheet, a pushed page) modal the
// way Qt's modality would a window: while the cover is held, every other
// child of the window is disabled, so no key, click or focus reaches what
// lies beneath; release() enables them again and gives the focus back to the
// widget that had it (or to the topmost widget uncovered). Release before
// the overlay hides, so that Qt does not move the focus on by itself.
class ModalCover {
public:
    explicit ModalCover(QWidget* overlay);
    ~ModalCover();
    ModalCover(const ModalCover&) = delete;
    ModalCover& operator=(const ModalCover&) = delete;
    void release();

private:
    QPointer<QWidget> overlay_;
    QPointer<QWidget> returnFocus_;
    std::vector<QPointer<QWidget>> covered_;
    bool held_ = false;
};

// A Return or Enter pressed on a focused button presses it. Outside dialogs
// Qt leaves Return to the button's parents, and Space is the page's capture
// key, so without this no button could be pressed from the keyboard.
// Gives whether the key was used.
bool pressFocusedButton(QWidget* scope, QKeyEvent* event);

// A layer laid over the whole of its window and modal while it is open: it
// follows the window's size, Esc dismisses it and so does a click outside
// its panel (when it has one), Return presses its focused button, and from
// hold() to letGo() what lies beneath takes no keys, clicks or focus
// (ModalCover). Bottom sheets, popovers and pushed pages are such layers.
class WindowOverlay : public QWidget {
    Q_OBJECT
public slots:
    virtual void dismiss() = 0;

signals:
    void closed();

protected:
    explicit WindowOverlay(QWidget* window);
    ~WindowOverlay() override;
    QWidget* host() const { return host_; }
    // A click outside `panel` (one of this layer's children) dismisses the
    // layer; without a panel, clicks are left alone.
    void setPanel(QWidget* panel) { inside_ = panel; }
    // Lays the layer over its window; layers with a panel place it too.
    virtual void place();
    // Starts holding the keyboard: call once shown, before the focus moves in.
    void hold();
    // Gives the keyboard back: call before the layer hides, so that Qt does
    // not move the focus on by itself.
    void letGo();

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* host_;
    QWidget* inside_ = nullptr;
    std::unique_ptr<ModalCover> cover_;
};

// A modal panel rising from the bottom edge over a dimmed barrier. It owns
// its content; closing (the barrier, Esc or close()) deletes it.
class BottomSheet : public WindowOverlay {
    Q_OBJECT
public:
    struct Options {
        int maxWidth = 640;
        double maxHeightFraction = 0.9;
        double barrierOpacity = 0.26;
    };
    static BottomSheet* open(QWidget* host, QWidget* content, Options options);
    static BottomSheet* open(QWidget* host, QWidget* content) { return open(host, content, Options{}); }
    // The sheet shown over this window, if any.
    static BottomSheet* current(QWidget* host);
    QWidget* content() const { return content_; }

public slots:
    void dismiss() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void place() override;

private:
    BottomSheet(QWidget* host, QWidget* content, Options options);
    QFrame* panel_;
    QWidget* content_;
    Options options_;
};
