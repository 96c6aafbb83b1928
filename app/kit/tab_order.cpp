#include "kit/tab_order.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// A widget with a focus proxy hands the focus on; the proxy is reached
// where it lies itself.
bool takesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled(); }

void visit(QWidget* w, const QWidget* also, std::vector<QWidget*>& out);

// The shown children of `parent` in rows: sorted by their top edge, a child
// whose middle lies above the bottom of the row so far belongs to that row
// (a button beside a taller label, the panel beside the photo column), and
// each row goes from the left.
void visitChildren(QWidget* parent, const QWidget* also, std::vector<QWidget*>& out) {
    std::vector<QWidget*> children;
    for (QObject* o : parent->children()) {
        if (!o->isWidgetType()) continue;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow() && w->isVisible()) children.push_back(w);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    for (auto row = children.begin(); row != children.end();) {
        int bottom = (*row)->geometry().top() + (*row)->geometry().height();
        auto end = row + 1;
        for (; end != children.end(); ++end) {
            const QRect g = (*end)->geometry();
            if (g.top() + g.height() / 2 >= bottom) break;
            bottom = std::max(bottom, g.top() + g.height());
        }
        std::stable_sort(row, end,
                         [](const QWidget* a, const QWidget* b) { return a->geometry().left() < b->geometry().left(); });
        for (auto it = row; it != end; ++it) visit(*it, also, out);
        row = end;
    }
}

void visit(QWidget* w, const QWidget* also, std::vector<QWidget*>& out) {
    if (takesTab(w) || w == also) out.push_back(w);
    visitChildren(w, also, out);
}

// Watches the buttons of one group: a focus-in is about to take Tab from
// the other buttons (QAbstractButton's focusInEvent does), so their
// policies are noted first and given back once the event is through.
class GroupTabKeeper : public QObject {
public:
    explicit GroupTabKeeper(QButtonGroup* group) : QObject(group), group_(group) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            std::vector<std::pair<QPointer<QAbstractButton>, Qt::FocusPolicy>> policies;
            for (QAbstractButton* b : group_->buttons()) policies.emplace_back(b, b->focusPolicy());
            QMetaObject::invokeMethod(
                this,
                [policies = std::move(policies)] {
                    for (const auto& [button, policy] : policies)
                        if (button) button->setFocusPolicy(policy);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QButtonGroup* group_;
};

}  // namespace

std::vector<QWidget*> screenTabOrder(QWidget* root, const QWidget* also) {
    std::vector<QWidget*> out;
    if (root && root->isVisible()) visit(root, also, out);
    return out;
}

bool focusInScreenOrder(QWidget* root, bool next) {
    QWidget* focused = QApplication::focusWidget();
    const std::vector<QWidget*> order = screenTabOrder(root, focused);
    const auto n = std::ptrdiff_t(order.size());
    if (n == 0) return false;
    const auto at = std::find(order.begin(), order.end(), focused) - order.begin();
    // From outside root, Tab starts at the first widget and Backtab at the last.
    std::ptrdiff_t i = at < n ? at : (next ? -1 : n);
    QWidget* target = nullptr;
    for (std::ptrdiff_t steps = 0; steps < n && !target; ++steps) {
        i = ((next ? i + 1 : i - 1) % n + n) % n;
        if (order[size_t(i)] != focused && takesTab(order[size_t(i)])) target = order[size_t(i)];
    }
    if (!target) return false;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    showInScrollAreas(target, root);
    return true;
}

void showInScrollAreas(QWidget* w, const QWidget* stop) {
    for (QWidget* up = w->parentWidget(); up && up != stop; up = up->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) scroll->ensureWidgetVisible(w);
}

void keepEveryButtonOnTab(QButtonGroup* group) {
    // Not findChild: without Q_OBJECT of its own the keeper would match any child.
    GroupTabKeeper* keeper = nullptr;
    for (QObject* child : group->children())
        if (auto* k = dynamic_cast<GroupTabKeeper*>(child)) keeper = k;
    if (!keeper) keeper = new GroupTabKeeper(group);
    for (QAbstractButton* b : group->buttons()) {
        b->removeEventFilter(keeper);
        b->installEventFilter(keeper);
    }
}
