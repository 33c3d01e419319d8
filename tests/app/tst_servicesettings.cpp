#include "app/ServiceSettings.h"

#include <QtTest>

class TestServiceSettings : public QObject
{
    Q_OBJECT
private slots:
    void apply_data();
    void apply();
    void limitPort_data();
    void limitPort();
};

void TestServiceSettings::apply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<int>("endPort");
    QTest::addColumn<QString>("instanceKey");

    const QString key = QStringLiteral("rizi-client.lock");
    QTest::newRow("empty file") << QByteArray() << 33686 << 33696 << key;
    QTest::newRow("broken json") << QByteArray("{\"ServicePortStart\": 40000") << 33686 << 33696 << key;
    QTest::newRow("top-level array") << QByteArray("[40000]") << 33686 << 33696 << key;
    QTest::newRow("top-level number") << QByteArray("40000") << 33686 << 33696 << key;
    QTest::newRow("all three")
        << QByteArray(R"({"ServicePortStart":1000,"ServicePortEnd":1005,"SingleInstance":"k"})") << 1000
        << 1005 << QStringLiteral("k");
    QTest::newRow("only first port") << QByteArray(R"({"ServicePortStart":40000})") << 40000 << 33696 << key;
    QTest::newRow("port as string") << QByteArray(R"({"ServicePortStart":"40000"})") << 33686 << 33696 << key;
    QTest::newRow("key as number") << QByteArray(R"({"SingleInstance":7})") << 33686 << 33696 << key;
    QTest::newRow("empty key") << QByteArray(R"({"SingleInstance":""})") << 33686 << 33696 << QString();
    QTest::newRow("negative port") << QByteArray(R"({"ServicePortStart":-5})") << -5 << 33696 << key;
    QTest::newRow("port above 16 bits")
        << QByteArray(R"({"ServicePortStart":99999})") << 99999 << 33696 << key;
    QTest::newRow("fraction keeps default")
        << QByteArray(R"({"ServicePortStart":40000.5})") << 33686 << 33696 << key;
    QTest::newRow("beyond 32 bits keeps default")
        << QByteArray(R"({"ServicePortEnd":1e12})") << 33686 << 33696 << key;
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"Port":1,"ServicePortEnd":34001})") << 33686 << 34001 << key;
}

void TestServiceSettings::apply()
{
    QFETCH(QByteArray, json);
    ServiceSettings settings;
    settings.apply(json);
    QTEST(settings.firstPort, "firstPort");
    QTEST(settings.endPort, "endPort");
    QTEST(settings.instanceKey, "instanceKey");
}

void TestServiceSettings::limitPort_data()
{
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<int>("endPort");
    QTest::addColumn<int>("limitPort");

    QTest::newRow("defaults") << 33686 << 33696 << 33696;
    QTest::newRow("single port") << 34000 << 34001 << 34000 + 1;
    QTest::newRow("first equals end") << 34000 << 34000 << 34010;
    QTest::newRow("first above end") << 40000 << 33696 << 40010;
}

void TestServiceSettings::limitPort()
{
    ServiceSettings settings;
    QFETCH(int, firstPort);
    QFETCH(int, endPort);
    settings.firstPort = firstPort;
    settings.endPort = endPort;
    QTEST(settings.limitPort(), "limitPort");
}

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_servicesettings.moc"
