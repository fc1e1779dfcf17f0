// A desktop notification service for the tests, in a process of its own: it owns
// org.freedesktop.Notifications on the bus its first argument names, appends every call it
// answers to the file its second argument names, one JSON object per line, and prints "ready"
// once it owns the name. It runs until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <cstdio>

namespace {

// The methods of the org.freedesktop.Notifications interface.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationService(const QString& record) : record_(record) {}

public slots:
    QStringList GetCapabilities() {
        Record({{"method", "GetCapabilities"}});
        return {QStringLiteral("body"), QStringLiteral("body-markup")};
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        // A notification that replaces one keeps its id, as servers do.
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        // Each hint's value, and the type it came as (the urgency must be a byte).
        QJsonObject givenHints, hintTypes;
        for (auto hint = hints.begin(); hint != hints.end(); ++hint) {
            const QVariant& value = hint.value();
            givenHints.insert(hint.key(), value.typeId() == QMetaType::UChar
                                              ? QJsonValue(value.value<uchar>())
                                              : QJsonValue::fromVariant(value));
            hintTypes.insert(hint.key(), QString::fromLatin1(value.typeName()));
        }
        Record({{"method", "Notify"},
                {"app_name", appName},
                {"replaces_id", static_cast<qint64>(replacesId)},
                {"app_icon", appIcon},
                {"summary", summary},
                {"body", body},
                {"actions", QJsonArray::fromStringList(actions)},
                {"hints", givenHints},
                {"hint_types", hintTypes},
                {"expire_timeout", expireTimeout},
                {"id", static_cast<qint64>(id)}});
        return id;
    }

private:
    void Record(const QJsonObject& call) {
        QFile file(record_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    }

    QString record_;
    uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUS-ADDRESS RECORD-FILE\n", argv[0]);
        return 2;
    }
    NotificationService service(QString::fromLocal8Bit(argv[2]));
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("bus"));
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot serve on %s: %s\n", argv[1],
                     bus.lastError().message().toLocal8Bit().constData());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "NotificationServiceHelper.moc"
