// The STUN and TURN servers of the service's media message, as webrtcbin takes them.
#include "engine/media/IceServers.h"
#include "tests/support/Needs.h"

#include <gst/gst.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TestWebRtcIce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { gst_init(nullptr, nullptr); }
    void webrtcbinTakesTheServers_data();
    void webrtcbinTakesTheServers();
};

void TestWebRtcIce::webrtcbinTakesTheServers_data()
{
    QTest::addColumn<QJsonArray>("servers");
    QTest::addColumn<QString>("stun");
    QTest::addColumn<QStringList>("turn");
    const QJsonObject stun{{"urls", QJsonArray{"stun:203.0.113.5:3478"}}};
    // The TURN REST user name holds a colon, the password base64's '+', '/' and '='.
    const QJsonObject turn{{"urls", QJsonArray{"turn:203.0.113.5:3478?transport=udp",
                                               "turn:203.0.113.5:3478?transport=tcp",
                                               "turns:conf.example:5349?transport=tcp"}},
                           {"username", "1700000000:u1001"},
                           {"credential", "a+b/c=="}};
    QTest::newRow("none") << QJsonArray() << QString() << QStringList();
    QTest::newRow("stun and turn")
        << QJsonArray{stun, turn} << QStringLiteral("stun://203.0.113.5:3478")
        << QStringList{
               QStringLiteral(
                   "turn://1700000000%3Au1001:a%2Bb%2Fc%3D%3D@203.0.113.5:3478?transport=udp"),
               QStringLiteral(
                   "turn://1700000000%3Au1001:a%2Bb%2Fc%3D%3D@203.0.113.5:3478?transport=tcp"),
               QStringLiteral(
                   "turns://1700000000%3Au1001:a%2Bb%2Fc%3D%3D@conf.example:5349?transport=tcp")};
    QTest::newRow("one url, not a list")
        << QJsonArray{QJsonObject{
               {"urls", "turn:[2001:db8::1]:3478"}, {"username", "1:g2"}, {"credential", "x"}}}
        << QString() << QStringList{QStringLiteral("turn://1%3Ag2:x@[2001:db8::1]:3478")};
}

void TestWebRtcIce::webrtcbinTakesTheServers()
{
    QFETCH(QJsonArray, servers);
    QFETCH(QString, stun);
    QFETCH(QStringList, turn);
    const IceServers ice = IceServers::fromJson(servers);
    QCOMPARE(ice.stun(), stun);
    QCOMPARE(ice.turn(), turn);

    GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
    ORVALE_NEEDS(webrtc ? QString() : QStringLiteral("GStreamer has no webrtcbin"));
    gst_object_ref_sink(webrtc);
    if (!stun.isEmpty())
        g_object_set(webrtc, "stun-server", stun.toUtf8().constData(), nullptr);
    for (const QString &uri : turn) {
        gboolean added = false;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
        QVERIFY2(added, qPrintable(uri));
    }
    gchar *set = nullptr;
    g_object_get(webrtc, "stun-server", &set, nullptr);
    QCOMPARE(QString::fromUtf8(set), stun);
    g_free(set);
    gst_object_unref(webrtc);
}

QTEST_GUILESS_MAIN(TestWebRtcIce)
#include "tst_webrtcice.moc"
