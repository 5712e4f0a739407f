#include "engine/media/IceServers.h"

#include "bridge/shared/ConferenceMessages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace CF = ConferenceMessages::Field;

namespace {

/// "turn:host:port?query" as "turn://user:password@host:port?query"; empty for another scheme.
QString withCredentials(const QString &url, const QString &user, const QString &password)
{
    const int colon = url.indexOf(u':');
    const QString scheme = url.left(colon);
    if (scheme != u"turn" && scheme != u"turns")
        return {};
    const QString rest = url.mid(colon + 1);
    return scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(user)) +
           u':' + QString::fromLatin1(QUrl::toPercentEncoding(password)) + u'@' +
           (rest.startsWith(QStringLiteral("//")) ? rest.mid(2) : rest);
}

} // namespace

IceServers IceServers::fromJson(const QJsonArray &servers)
{
    IceServers made;
    for (const QJsonValue &value : servers) {
        const QJsonObject server = value.toObject();
        // Either one address or a list of them, as in the browsers' RTCIceServer.
        const QJsonValue urls = server.value(CF::Urls);
        const QJsonArray list = urls.isArray() ? urls.toArray() : QJsonArray{urls};
        for (const QJsonValue &u : list) {
            const QString url = u.toString();
            if (url.startsWith(QStringLiteral("stun:")) && made.m_stun.isEmpty()) {
                const QString rest = url.mid(5);
                made.m_stun = QStringLiteral("stun://") +
                              (rest.startsWith(QStringLiteral("//")) ? rest.mid(2) : rest);
                continue;
            }
            const QString turn = withCredentials(url, server.value(CF::UserName).toString(),
                                                 server.value(CF::Credential).toString());
            if (!turn.isEmpty())
                made.m_turn.append(turn);
        }
    }
    return made;
}
