/*
 * Lets the user pick, create and date a gallery, and builds the texts that describe one. The
 * picker mirrors the controller: a change signal or a typed character runs one refresh that copies
 * list, error and loading state into the widgets. The new-gallery dialog starts a coroutine and
 * stays disabled until it ends, then closes and calls back or shows the reason. Dialogs delete
 * themselves on closing while work may still be under way, so the coroutine and the callbacks
 * handed on hold them through a QPointer. The controller is held by reference and has to outlive
 * them.
 */
#include "ui/vindora/vindora_galleries.h"

#include "base/async.h"
#include "kit/action_button.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"
#include "state/tether_text.h"
#include "state/vindora.h"
#include "ui/vindora/gallery_list.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QDialog* _dialog(QWidget* context, const QString& objectName, const QString& title) {
    // The parent is the context's top-level window, or none without a context. Since closing
    // deletes the dialog, the returned pointer is valid only while it is open.
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    return dialog;
}

// A push button's own size hint knows nothing of the icon and label laid
// over it: the button keeps room for its whole label.
void _fitLabel(ActionButton* button) {
    // Unpolished children would report sizes in the default font, not the theme's. Both callers
    // set the content first, so the layout measured here already holds the label.
    for (QWidget* child : button->findChildren<QWidget*>()) child->ensurePolished();
    button->setMinimumWidth(button->layout()->sizeHint().width());
}

// Keeps no state beside its widgets, so _refresh() can run as often as the controller reports a
// change and shows the same for the same state.
class GalleryPicker : public QDialog {
public:
    GalleryPicker(QWidget* parent, VindoraController& vindora) : QDialog(parent), vindora_(vindora) {
        const auto& s = currentStrings();
        setObjectName(QStringLiteral("galleryPicker"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(s.pick("Gallery", "Galerij"));
        setModal(true);
        setMaximumSize(480, 600);
        resize(480, 560);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 16, 16);

        auto* header = new QHBoxLayout;
        auto* close = glyphButton(QStringLiteral("close"), 22, QStringLiteral("pickerClose"), this);
        connect(close, &QToolButton::clicked, this, &QDialog::reject);
        header->addWidget(close);
        auto* title = new QLabel(s.pick("Gallery", "Galerij"), this);
        title->setProperty("textStyle", "titleLarge");
        header->addWidget(title, 1);
        refresh_ = glyphButton(QStringLiteral("refresh"), 20, QStringLiteral("pickerRefresh"), this);
        refresh_->setToolTip(s.pick("Refresh", "Vernieuwen"));
        // Nothing is awaited here: the loading state and an error are shown by _refresh() when the
        // controller signals a change, and it also disables this button while a load runs.
        connect(refresh_, &QToolButton::clicked, this,
                [this] { async::fireAndForget(vindora_.refreshGalleries(), "Vindora galleries"); });
        header->addWidget(refresh_);
        column->addLayout(header);

        auto* searchRow = new QHBoxLayout;
        search_ = new QLineEdit(this);
        search_->setObjectName(QStringLiteral("gallerySearch"));
        search_->setPlaceholderText(s.pick("Search", "Zoeken"));
        search_->setAccessibleName(search_->placeholderText());
        search_->addAction(glyphIcon(QStringLiteral("search"), 18, palette().color(QPalette::PlaceholderText)),
                           QLineEdit::LeadingPosition);
        searchRow->addWidget(new TypingShortcuts(search_, this), 1);
        auto* create = new ActionButton(this);
        create->setObjectName(QStringLiteral("newGallery"));
        create->setContent(QStringLiteral("outlined"), QStringLiteral("add"), s.pick("New", "Nieuw"));
        _fitLabel(create);
        connect(create, &QPushButton::clicked, this, [this] { _create(); });
        searchRow->addWidget(create);
        column->addLayout(searchRow);
        // _refresh() uses the widgets made below, so the search text must not be set before the
        // constructor has made them.
        connect(search_, &QLineEdit::textChanged, this, [this] { _refresh(); });

        progress_ = new QProgressBar(this);
        progress_->setObjectName(QStringLiteral("pickerProgress"));
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        column->addWidget(progress_);
        error_ = plainTextLabel(QString(), this, QStringLiteral("pickerError"), "error");
        column->addWidget(error_);
        empty_ = plainTextLabel(QString(), this, QStringLiteral("pickerEmpty"), "secondary");
        column->addWidget(empty_);

        list_ = new GalleryListView(this);
        // The picker closes at once and does not wait for the selection to end, so a failure of it
        // is not shown here.
        connect(list_, &GalleryListView::chosen, this, [this](const VindoraGallery& g) {
            async::fireAndForget(vindora_.selectGallery(g), "Vindora gallery");
            accept();
        });
        column->addWidget(list_, 1);

        connect(&vindora_, &VindoraController::changed, this, [this] { _refresh(); });
        _refresh();
    }

private:
    // The list is set before the query and the count is read last, so it counts the rows of the
    // new list under the new search. Unchanged galleries and query leave the model without a
    // reset, so the scroll position and the current row survive a mere change of progress.
    void _refresh() {
        const auto& s = currentStrings();
        const bool loading = vindora_.loadingGalleries();
        refresh_->setEnabled(!loading);
        progress_->setVisible(loading);
        error_->setText(vindora_.galleryError().value_or(QString()));
        error_->setVisible(vindora_.galleryError().has_value());

        GalleryListModel* rows = list_->galleryModel();
        rows->setGalleries(vindora_.galleries());
        // Not trimmed: a space typed is a space searched for.
        rows->setQuery(search_->text());
        // No mark on a gallery the service said it no longer has.
        const auto& chosen = vindora_.gallery();
        rows->setChosen(chosen && !vindora_.galleryGone() ? std::optional(chosen->id) : std::nullopt);
        const int shown = rows->rowCount();
        // The empty text waits until a load has ended without an error: zero rows during a load or
        // after a failure do not mean that the account has none.
        const bool nothing = !loading && !vindora_.galleryError() && shown == 0;
        empty_->setText(vindora_.galleries().empty()
                            ? s.pick("No galleries yet. Create one with New.", "Nog geen galerijen. Maak er een met Nieuw.")
                            : s.pick("No matches", "Geen resultaten"));
        empty_->setVisible(nothing);
    }

    void _create() {
        // The dialog opened here can end after the picker was closed, and then there is nothing to
        // accept. The picker does not select the gallery itself, as it does for a click on a row:
        // making one selects it.
        QPointer<GalleryPicker> self(this);
        openNewGalleryDialog(this, vindora_, [self](const VindoraGallery&) {
            if (self) self->accept();
        });
    }

    VindoraController& vindora_;
    QToolButton* refresh_;
    QLineEdit* search_;
    QProgressBar* progress_;
    QLabel* error_;
    QLabel* empty_;
    GalleryListView* list_;
};

// Goes from editable to busy and back: _submit() checks the name and starts _create(), which
// closes the dialog on success and makes it editable again on failure, with what was typed still
// in the fields.
class NewGalleryDialog : public QDialog {
public:
    NewGalleryDialog(QWidget* parent, VindoraController& vindora, std::function<void(const VindoraGallery&)> onCreated)
        : QDialog(parent), vindora_(vindora), onCreated_(std::move(onCreated)), date_(QDate::currentDate()) {
        const auto& s = currentStrings();
        setObjectName(QStringLiteral("newGalleryDialog"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(s.pick("New gallery", "Nieuwe galerij"));
        setModal(true);
        auto* column = new QVBoxLayout(this);
        auto* heading = new QLabel(windowTitle(), this);
        heading->setProperty("textStyle", "titleLarge");
        column->addWidget(heading);

        auto* nameLabel = new QLabel(s.pick("Name", "Naam"), this);
        nameLabel->setObjectName(QStringLiteral("fieldLabel"));
        column->addWidget(nameLabel);
        name_ = new QLineEdit(this);
        name_->setObjectName(QStringLiteral("galleryName"));
        name_->setAccessibleName(nameLabel->text());
        name_->setMinimumWidth(400);
        nameLabel->setBuddy(name_);
        column->addWidget(new TypingShortcuts(name_, this));
        connect(name_, &QLineEdit::returnPressed, this, [this] { _submit(); });

        auto* dateRow = new QHBoxLayout;
        dateRow->addWidget(new MaterialIcon(QStringLiteral("event"), 20, this));
        auto* dateTexts = new QVBoxLayout;
        dateTexts->setSpacing(0);
        dateTexts->addWidget(new QLabel(s.pick("Shoot date", "Shootdatum"), this));
        dateText_ = plainTextLabel(isoDate(date_), this, QStringLiteral("shootDate"), "secondary");
        dateTexts->addWidget(dateText_);
        dateRow->addLayout(dateTexts, 1);
        changeDate_ = new QPushButton(s.pick("Change", "Wijzigen"), this);
        changeDate_->setObjectName(QStringLiteral("changeDate"));
        changeDate_->setProperty("kind", "text");
        // Enter in the name field reaches the dialog as well as returnPressed; an auto-default
        // button would be pressed by it, and the date picker would open beside the submit.
        changeDate_->setAutoDefault(false);
        connect(changeDate_, &QPushButton::clicked, this, [this] {
            QPointer<NewGalleryDialog> self(this);
            openDatePicker(this, date_, [self](const QDate& picked) {
                if (!self) return;
                self->date_ = picked;
                self->dateText_->setText(isoDate(picked));
            });
        });
        dateRow->addWidget(changeDate_);
        column->addLayout(dateRow);

        auto* typeLabel = new QLabel(s.pick("Type", "Type"), this);
        typeLabel->setObjectName(QStringLiteral("fieldLabel"));
        column->addWidget(typeLabel);
        type_ = new QComboBox(this);
        type_->setObjectName(QStringLiteral("galleryType"));
        type_->setAccessibleName(typeLabel->text());
        // The value goes along as item data and is what _submit() sends; the label is for display
        // and changes with the language. The first type is the one chosen at the start.
        for (const auto& [value, label] : galleryTypeLabels(s)) type_->addItem(label, value);
        column->addWidget(type_);

        error_ = plainTextLabel(QString(), this, QStringLiteral("newGalleryError"), "error");
        error_->hide();
        column->addWidget(error_);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        cancel_ = new QPushButton(s.pick("Cancel", "Annuleren"), this);
        cancel_->setObjectName(QStringLiteral("cancelGallery"));
        cancel_->setProperty("kind", "text");
        cancel_->setAutoDefault(false);
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel_);
        create_ = new ActionButton(this);
        create_->setObjectName(QStringLiteral("createGallery"));
        create_->setAutoDefault(false);
        connect(create_, &QPushButton::clicked, this, [this] { _submit(); });
        buttons->addWidget(create_);
        column->addLayout(buttons);
        _setBusy(false);
        name_->setFocus();
    }

private:
    void _setBusy(bool busy) {
        busy_ = busy;
        for (QWidget* w : std::initializer_list<QWidget*>{name_, changeDate_, type_, cancel_, create_})
            w->setEnabled(!busy);
        create_->setContent(QStringLiteral("filled"), QString(),
                            busy ? QString() : currentStrings().pick("Create", "Aanmaken"), busy);
        // Sized by its label; the spinner in its place keeps that size.
        if (!busy) _fitLabel(create_);
        // The label is gone while the spinner shows, so the name a screen reader speaks is set
        // apart from it.
        create_->setAccessibleName(currentStrings().pick("Create", "Aanmaken"));
    }

    void _setError(const std::optional<QString>& error) {
        error_->setText(error.value_or(QString()));
        error_->setVisible(error.has_value());
    }

    void _submit() {
        // Both Enter and the button lead here; a second call while the first request runs would
        // ask for a second gallery.
        if (busy_) return;
        if (name_->text().trimmed().isEmpty()) {
            _setError(currentStrings().pick("Enter a name", "Vul een naam in"));
            return;
        }
        _setBusy(true);
        _setError(std::nullopt);
        async::fireAndForget(_create(this, vindora_, name_->text(), isoDate(date_), type_->currentData().toString()),
                             "new Vindora gallery");
    }

    // Static and with its values copied into parameters, so the coroutine can go on after the
    // dialog is deleted. A member function would hold a bare this across the await.
    static QCoro::Task<> _create(QPointer<NewGalleryDialog> dialog, VindoraController& vindora, QString name,
                                 QString date, QString type) {
        std::optional<VindoraGallery> made;
        QString error;
        try {
            made = co_await vindora.createGallery(name, date, type);
        } catch (const VindoraException& e) {
            error = e.toString();
        } catch (const std::exception& e) {
            error = tether_text::line("Could not create the gallery: {error}", "Kan de galerij niet aanmaken: {error}",
                                      {{"error", QString::fromUtf8(e.what())}});
        }
        // Escape still closes a busy dialog, although Cancel is disabled. The request is not
        // cancelled by that: the gallery may still be made, but onCreated is not called.
        if (!dialog) co_return;  // closed meanwhile
        if (made) {
            // Copied first because accept() ends the dialog's life; the callback runs after it and
            // may close further windows, as the picker's does with itself.
            auto onCreated = dialog->onCreated_;
            dialog->accept();
            if (onCreated) onCreated(*made);
            co_return;
        }
        dialog->_setBusy(false);
        dialog->_setError(error);
    }

    VindoraController& vindora_;
    std::function<void(const VindoraGallery&)> onCreated_;
    QDate date_;
    bool busy_ = false;
    QLineEdit* name_;
    QLabel* dateText_;
    QPushButton* changeDate_;
    QComboBox* type_;
    QLabel* error_;
    QPushButton* cancel_;
    ActionButton* create_;
};

}  // namespace

std::vector<std::pair<QString, QString>> galleryTypeLabels(const AppLocalizations& s) {
    return {{QStringLiteral("delivery"), s.pick("Delivery", "Levering")},
            {QStringLiteral("collaboration"), s.pick("Collaboration", "Samenwerking")},
            {QStringLiteral("culling"), s.pick("Culling", "Selectie")}};
}

QString galleryTypeLabel(const AppLocalizations& s, const QString& type) {
    for (const auto& [value, label] : galleryTypeLabels(s))
        if (value == type) return label;
    return type;
}

QString galleryDetails(const AppLocalizations& s, const VindoraGallery& g) {
    QStringList parts;
    // An absent part leaves no stray separator: type culling without a shoot date and with 12
    // photos gives "Culling · 12 photos" in English. The count hangs on the type, so a gallery
    // whose details are not there does not claim 0 photos.
    if (!g.type.isEmpty()) parts.append(galleryTypeLabel(s, g.type));
    if (g.shootdate) parts.append(*g.shootdate);
    if (!g.type.isEmpty())
        parts.append(s.plural(g.photoCount, s.pick("1 photo", "1 foto"),
                              QString::number(g.photoCount) + s.pick(" photos", " foto's")));
    return parts.join(QStringLiteral(" · "));
}

QString isoDate(const QDate& date) {
    // Zero-padded to fixed widths, so 5 March 2024 gives 2024-03-05.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// The load starts before the picker is built and is not awaited, so the picker opens at once and
// fills when the controller signals a change. While a load already runs, no second one is started.
QDialog* showGalleryPicker(QWidget* context, VindoraController& vindora) {
    // Also after the service said a gallery is gone: the list is stale.
    if ((vindora.galleries().empty() || vindora.galleriesStale()) && !vindora.loadingGalleries())
        async::fireAndForget(vindora.refreshGalleries(), "Vindora galleries");
    auto* picker = new GalleryPicker(context ? context->window() : nullptr, vindora);
    picker->show();
    return picker;
}

QDialog* openNewGalleryDialog(QWidget* context, VindoraController& vindora,
                              std::function<void(const VindoraGallery&)> onCreated) {
    auto* dialog = new NewGalleryDialog(context ? context->window() : nullptr, vindora, std::move(onCreated));
    dialog->show();
    return dialog;
}

QDialog* openDatePicker(QWidget* context, const QDate& initial, std::function<void(const QDate&)> picked) {
    const auto& s = currentStrings();
    QDialog* dialog = _dialog(context, QStringLiteral("datePicker"), s.pick("Shoot date", "Shootdatum"));
    auto* column = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("calendar"));
    // The range is set first, so that the initial day is held against these limits and not the
    // calendar's defaults.
    calendar->setDateRange(QDate(2000, 1, 1), QDate(2100, 1, 1));
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    column->addWidget(calendar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), dialog);
    cancel->setProperty("kind", "text");
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(QStringLiteral("pickDate"));
    ok->setProperty("kind", "text");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // Captures by value, since the parameters are gone when the user chooses. The day is read
    // before accept(), and picked runs after it, with the calendar already closing. It serves OK
    // as well as activated, which comes from a double click or Enter on a day; a single click just
    // moves the selection.
    auto choose = [dialog, calendar, picked] {
        const QDate day = calendar->selectedDate();
        dialog->accept();
        if (picked) picked(day);
    };
    QObject::connect(ok, &QPushButton::clicked, dialog, choose);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, choose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->show();
    return dialog;
}
