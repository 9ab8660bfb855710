#pragma once
// Answers the windows that the configuration's actions open modally (the login dialog,
// the configuration window): when a window with a scripted object name is shown, its
// action runs from that window's own event loop.

#include "config/Logindlg.h"
#include "config/Veltraneform.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrane::testing {

class WindowScript : public QObject {
public:
    WindowScript() { qApp->installEventFilter(this); }
    ~WindowScript() override { qApp->removeEventFilter(this); }

    void On(const QString& name, std::function<void(QWidget*)> action) { actions_[name] = std::move(action); }
    int Shown(const QString& name) const { return shown_.value(name); }
    // Whether actions on a configuration window wait until its first page is loaded.
    bool waitForLoad = true;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const auto it = actions_.find(widget->objectName());
        if (!widget->isWindow() || it == actions_.end())
            return false;
        ++shown_[widget->objectName()];
        Queue(widget, it->second);
        return false;
    }

    // A configuration window loads its first page as it is shown: the action waits until
    // the page is loaded, as a person's click would.
    void Queue(QWidget* widget, std::function<void(QWidget*)> action)
    {
        QPointer<QWidget> target = widget;
        QMetaObject::invokeMethod(
            this,
            [this, target, action = std::move(action)] {
                if (!target)
                    return;
                auto* form = qobject_cast<config::TVeltraneForm*>(target.data());
                if (form != nullptr && waitForLoad && form->Loading())
                    Queue(target, action);
                else
                    action(target);
            },
            Qt::QueuedConnection);
    }

private:
    std::map<QString, std::function<void(QWidget*)>> actions_;
    QMap<QString, int> shown_;
};

inline void AnswerLogin(QWidget* window, const QString& user, const QString& password)
{
    auto* dialog = qobject_cast<config::TLoginDlg*>(window);
    ASSERT_NE(dialog, nullptr);
    dialog->LabeledEdit1->setText(user);
    dialog->LabeledEdit2->setText(password);
    dialog->OKBtn->click();
}

} // namespace veltrane::testing
