#include "net/NetWork.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

/// The orvale-services executable as the demo and the end-to-end tests start it.
class TestServicesProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsOnFreePortsAndAnswers();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
};

void TestServicesProcess::startsOnFreePortsAndAnswers()
{
    TestHome home;
    QTemporaryDir data;
    QProcess services;
    services.start(QStringLiteral(ORVALE_SERVICES),
                   {QStringLiteral("--login-port"), QStringLiteral("0"),
                    QStringLiteral("--tls-port"), QStringLiteral("0"),
                    QStringLiteral("--portal-port"), QStringLiteral("0"), QStringLiteral("--data"),
                    data.path(), QStringLiteral("--demo"),
                    // As the packaged unit passes an empty ORVALE_SERVICES_PUBLIC_URL,
                    // ORVALE_SERVICES_DATABASE and ORVALE_SERVICES_RELAYS.
                    QStringLiteral("--public-url"), QString(), QStringLiteral("--database"),
                    QString(), QStringLiteral("--relays"), QString()});
    QVERIFY(services.waitForStarted());
    QByteArray out;
    const QRegularExpression line(QStringLiteral("login=(\\d+) tls=(\\d+) portal=(\\d+)"));
    QRegularExpressionMatch match;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += services.readAllStandardOutput();
            match = line.match(QString::fromUtf8(out));
            return match.hasMatch();
        },
        20000));

    const QString base = QStringLiteral("http://127.0.0.1:") + match.captured(1);
    bool answered = false;
    QString stamp;
    NetWork *version = NetWork::initWithUrlString(
        base + QStringLiteral("/quilber/webservice/UserService/getVersion"),
        NetWork::Params{{QStringLiteral("clientType"), QStringLiteral("mac")}});
    version->setSuccessBlock(QCoreApplication::instance(), [&](const QVariant &value) {
        answered = true;
        stamp = value.toMap()[QStringLiteral("return")]
                    .toMap()[QStringLiteral("systemTime")]
                    .toString();
    });
    version->setFailBlock(QCoreApplication::instance(),
                          [&](const NetworkError &) { answered = true; });
    version->startRequest();
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QCOMPARE(stamp, QStringLiteral("20261201"));

    services.terminate();
    QVERIFY(services.waitForFinished(10000));
    QVERIFY(QFile::exists(data.path() + QStringLiteral("/orvale.sqlite")));
    QVERIFY(QFile::exists(data.path() + QStringLiteral("/cert.pem")));
    QVERIFY(!(QFile::permissions(data.path() + QStringLiteral("/key.pem")) & QFile::ReadOther));
}

void TestServicesProcess::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("port out of range")
        << QStringList{QStringLiteral("--login-port"), QStringLiteral("70000")};
    QTest::newRow("port not a number")
        << QStringList{QStringLiteral("--portal-port"), QStringLiteral("x")};
    QTest::newRow("address not ours")
        << QStringList{QStringLiteral("--host"), QStringLiteral("192.0.2.1"),
                       QStringLiteral("--login-port"), QStringLiteral("0")};
    QTest::newRow("everywhere without a public name")
        << QStringList{QStringLiteral("--host"), QStringLiteral("0.0.0.0"),
                       QStringLiteral("--login-port"), QStringLiteral("0")};
    const auto publicUrl = [](const char *url) {
        return QStringList{QStringLiteral("--public-url"), QString::fromLatin1(url)};
    };
    QTest::newRow("public url of another scheme") << publicUrl("ftp://conf.example.test");
    QTest::newRow("public url without a name") << publicUrl("https://");
    QTest::newRow("public url with a path") << publicUrl("https://conf.example.test/orvale");
    QTest::newRow("plain public url with a port") << publicUrl("http://conf.example.test:80");
    const auto database = [](const char *url) {
        return QStringList{QStringLiteral("--database"), QString::fromLatin1(url)};
    };
    QTest::newRow("database of another kind") << database("mysql://db.example.test/orvale");
    QTest::newRow("database without a name") << database("postgresql://db.example.test");
    QTest::newRow("database password on the command line")
        << database("postgresql://orvale:secret@db.example.test/orvale");
    QTest::newRow("database password file of SQLite")
        << QStringList{QStringLiteral("--database-password-file"), QStringLiteral("/dev/null")};
    const auto relays = [](const char *list) {
        return QStringList{QStringLiteral("--relays"), QString::fromLatin1(list)};
    };
    QTest::newRow("relay without its secrets file") << relays("http://r/janus,http://r/janus");
    QTest::newRow("relay secrets file missing")
        << relays("http://r/janus,http://r/janus,/nonexistent/secrets");
    QTest::newRow("relay secrets file without secrets")
        << relays("http://r/janus,http://r/janus,/dev/null");
    QTest::newRow("no relay at all") << QStringList{QStringLiteral("--no-local-relay")};
}

void TestServicesProcess::refusesBadCommandLines()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir data;
    QProcess services;
    services.start(QStringLiteral(ORVALE_SERVICES),
                   arguments + QStringList{QStringLiteral("--data"), data.path(),
                                           QStringLiteral("--tls-port"), QStringLiteral("0")});
    QVERIFY(services.waitForFinished(30000));
    QVERIFY(services.exitCode() != 0);
    QVERIFY(!services.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestServicesProcess)
#include "tst_servicesprocess.moc"
