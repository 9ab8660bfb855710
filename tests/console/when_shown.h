#pragma once
// Runs an action once a widget has been shown (queued, so a modal loop is running by
// then): the way a test answers a modal dialog without waiting for any time.

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace veltrane::testing {

inline void WhenShown(QWidget* widget, std::function<void()> action)
{
    struct Hook : QObject {
        std::function<void()> action;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show) {
                watched->removeEventFilter(this);
                QMetaObject::invokeMethod(
                    this, [this] { action(); deleteLater(); }, Qt::QueuedConnection);
            }
            return false;
        }
    };
    auto* hook = new Hook;
    hook->action = std::move(action);
    widget->installEventFilter(hook);
}

} // namespace veltrane::testing
