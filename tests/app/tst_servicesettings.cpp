/*
 * Tests ServiceSettings::apply, which parses JSON bytes into public fields and returns one
 * single-line warning per problem, keeping the default for any value it rejects. Defaults are
 * ports 33686 and 33696, the instance key "rizi-client.lock", an empty log file, policy "ask", no
 * allowed origins and 64 cells per origin. Warnings name the key, the JSON type or value found and
 * the default kept. Unknown keys get a "did you mean" hint when close to a known key, and
 * otherwise a list of the known keys. limitPort derives an exclusive upper port from firstPort and
 * endPort.
 */
#include "app/ServiceSettings.h"

#include <QtTest>

class TestServiceSettings : public QObject
{
    Q_OBJECT
private slots:
    void apply_data();
    void apply();
    void originSettings_data();
    void originSettings();
    void limitPort_data();
    void cellsPerOrigin_data();
    void cellsPerOrigin();
    void limitPort();
};

void TestServiceSettings::apply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<int>("endPort");
    QTest::addColumn<QString>("instanceKey");
    QTest::addColumn<QString>("logFile");
    // One entry per expected warning: the words it must hold.
    QTest::addColumn<QList<QStringList>>("warnings");

    const QString key = QStringLiteral("rizi-client.lock");
    const QList<QStringList> none;
    // Empty input cannot be parsed, so one warning says that every default is kept.
    const QStringList allDefaults{"not valid JSON", "every default"};
    QTest::newRow("empty file") << QByteArray() << 33686 << 33696 << key << QString()
                                << QList<QStringList>{allDefaults};
    // The object is never closed; the warning names the parser error and the offset 26, the length
    // of this 26-byte input.
    QTest::newRow("broken json") << QByteArray("{\"ServicePortStart\": 40000") << 33686 << 33696 << key
                                 << QString()
                                 << QList<QStringList>{{"not valid JSON", "termination", "offset 26"}};
    // Valid JSON that is not an object gets its own warning, again keeping every default.
    QTest::newRow("top-level array") << QByteArray("[40000]") << 33686 << 33696 << key << QString()
                                     << QList<QStringList>{{"not a JSON object", "every default"}};
    // Qt's parser takes no top-level scalars.
    QTest::newRow("top-level number")
        << QByteArray("40000") << 33686 << 33696 << key << QString() << QList<QStringList>{allDefaults};
    QTest::newRow("all keys")
        << QByteArray(
               R"({"ServicePortStart":1000,"ServicePortEnd":1005,"SingleInstance":"k","LogFile":"a.log"})")
        << 1000 << 1005 << QStringLiteral("k") << QStringLiteral("a.log") << none;
    QTest::newRow("only first port") << QByteArray(R"({"ServicePortStart":40000})") << 40000 << 33696 << key
                                     << QString() << none;
    // A wrong JSON type is rejected: the warning names the key, the type found ("a string") and
    // the default kept.
    QTest::newRow("port as string") << QByteArray(R"({"ServicePortStart":"40000"})") << 33686 << 33696 << key
                                    << QString()
                                    << QList<QStringList>{{"ServicePortStart", "a string", "default 33686"}};
    QTest::newRow("key as number") << QByteArray(R"({"SingleInstance":7})") << 33686 << 33696 << key
                                   << QString()
                                   << QList<QStringList>{
                                          {"SingleInstance", "a number", "\"rizi-client.lock\""}};
    QTest::newRow("log file as object")
        << QByteArray(R"({"LogFile":{}})") << 33686 << 33696 << key << QString()
        << QList<QStringList>{{"LogFile", "an object", "default \"\""}};
    // null counts as a wrong type, like any other non-number.
    QTest::newRow("end port as null") << QByteArray(R"({"ServicePortEnd":null})") << 33686 << 33696 << key
                                      << QString() << QList<QStringList>{{"ServicePortEnd", "null", "33696"}};
    // An empty string is a valid value, so the instance key becomes empty without a warning.
    QTest::newRow("empty key") << QByteArray(R"({"SingleInstance":""})") << 33686 << 33696 << QString()
                               << QString() << none;
    // Ports are not range-checked: -5 and 99999 are taken as given.
    QTest::newRow("negative port") << QByteArray(R"({"ServicePortStart":-5})") << -5 << 33696 << key
                                   << QString() << none;
    QTest::newRow("port above 16 bits")
        << QByteArray(R"({"ServicePortStart":99999})") << 99999 << 33696 << key << QString() << none;
    // A number must be whole; 40000.5 is named in the warning and the default stays.
    QTest::newRow("fraction keeps default")
        << QByteArray(R"({"ServicePortStart":40000.5})") << 33686 << 33696 << key << QString()
        << QList<QStringList>{{"ServicePortStart", "40000.5", "whole number", "default 33686"}};
    // 1e12 does not fit in 32 bits; the warning writes it out as 1000000000000.
    QTest::newRow("beyond 32 bits keeps default")
        << QByteArray(R"({"ServicePortEnd":1e12})") << 33686 << 33696 << key << QString()
        << QList<QStringList>{{"ServicePortEnd", "1000000000000", "32-bit", "default 33696"}};
    // Bad keys do not stop good ones: ServicePortEnd 34001 is applied while the other two each add
    // their own warning, the ServicePortStart one first.
    QTest::newRow("one line per bad key")
        << QByteArray(R"({"ServicePortStart":"1","ServicePortEnd":34001,"SingleInstance":false})") << 33686
        << 34001 << key << QString()
        << QList<QStringList>{{"ServicePortStart", "33686"}, {"SingleInstance", "a boolean"}};
    // The unknown key's value "x" is never type-checked, so the only warning names the key and
    // lists the known keys.
    QTest::newRow("unknown key named, known keys listed")
        << QByteArray(R"({"Port":"x","ServicePortEnd":34001})") << 33686 << 34001 << key << QString()
        << QList<QStringList>{{"unknown key \"Port\" ignored", "ServicePortStart", "AllowedOrigins"}};
    // Close misspellings get a suggestion: swapped letters, a different letter case or a missing
    // letter.
    QTest::newRow("typo, letters swapped")
        << QByteArray(R"({"ServicePortStrat":40000})") << 33686 << 33696 << key << QString()
        << QList<QStringList>{{"\"ServicePortStrat\"", "did you mean \"ServicePortStart\""}};
    QTest::newRow("typo, letter case") << QByteArray(R"({"logfile":"a.log"})") << 33686 << 33696 << key
                                       << QString() << QList<QStringList>{{"\"logfile\"", "\"LogFile\""}};
    QTest::newRow("typo, letter missing")
        << QByteArray(R"({"AllowedOrigin":[]})") << 33686 << 33696 << key << QString()
        << QList<QStringList>{{"\"AllowedOrigin\"", "did you mean \"AllowedOrigins\""}};
    // Two edits still resemble a known key; three do not.
    QTest::newRow("two edits off") << QByteArray(R"({"LogFi":"a.log"})") << 33686 << 33696 << key << QString()
                                   << QList<QStringList>{{"\"LogFi\"", "did you mean \"LogFile\""}};
    // "LogF" needs three added letters to become "LogFile", too far for a suggestion, so the known
    // keys are listed instead.
    QTest::newRow("three edits off") << QByteArray(R"({"LogF":"a.log"})") << 33686 << 33696 << key
                                     << QString() << QList<QStringList>{{"\"LogF\"", "known keys"}};
    // The good key beside the misspelled one is applied and adds no warning of its own.
    QTest::newRow("typo beside a good key")
        << QByteArray(R"({"ServicePortEnd":34001,"SingleInstanse":"k"})") << 33686 << 34001 << key
        << QString() << QList<QStringList>{{"\"SingleInstanse\"", "\"SingleInstance\""}};
}

void TestServiceSettings::apply()
{
    QFETCH(QByteArray, json);
    QFETCH(QList<QStringList>, warnings);
    ServiceSettings settings;
    const QStringList lines = settings.apply(json);
    QTEST(settings.firstPort, "firstPort");
    QTEST(settings.endPort, "endPort");
    QTEST(settings.instanceKey, "instanceKey");
    QTEST(settings.logFile, "logFile");
    QCOMPARE(lines.size(), warnings.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Every warning must be a single line, and it must contain each word its row lists.
        QVERIFY2(!lines.at(i).contains(QLatin1Char('\n')), qPrintable(lines.at(i)));
        for (const QString& word : warnings.at(i))
            QVERIFY2(lines.at(i).contains(word), qPrintable(lines.at(i) + " lacks " + word));
    }
}

void TestServiceSettings::originSettings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QStringList>("origins");

    // Only the exact lower-case policies "list" and "any" replace "ask"; other strings, capitals
    // or non-strings keep "ask".
    QTest::newRow("defaults") << QByteArray("{}") << "ask" << QStringList();
    QTest::newRow("list")
        << QByteArray(R"({"OriginPolicy":"list","AllowedOrigins":["https://a.example","*.b.example"]})")
        << "list" << QStringList{"https://a.example", "*.b.example"};
    QTest::newRow("any") << QByteArray(R"({"OriginPolicy":"any"})") << "any" << QStringList();
    QTest::newRow("unknown policy keeps ask")
        << QByteArray(R"({"OriginPolicy":"all"})") << "ask" << QStringList();
    QTest::newRow("policy in capitals keeps ask")
        << QByteArray(R"({"OriginPolicy":"ANY"})") << "ask" << QStringList();
    QTest::newRow("policy not a string") << QByteArray(R"({"OriginPolicy":1})") << "ask" << QStringList();
    // An AllowedOrigins value that is not an array is ignored, and non-string entries inside an
    // array are skipped.
    QTest::newRow("origins not an array")
        << QByteArray(R"({"AllowedOrigins":"https://a.example"})") << "ask" << QStringList();
    QTest::newRow("non-string origins skipped")
        << QByteArray(R"({"AllowedOrigins":[1,"https://a.example",null]})") << "ask"
        << QStringList{"https://a.example"};
}

void TestServiceSettings::originSettings()
{
    QFETCH(QByteArray, json);
    ServiceSettings settings;
    settings.apply(json);
    QTEST(settings.originPolicy, "policy");
    // Warnings are not checked here, only the resulting fields.
    QTEST(settings.allowedOrigins, "origins");
}

void TestServiceSettings::limitPort_data()
{
    QTest::addColumn<int>("firstPort");
    QTest::addColumn<int>("endPort");
    QTest::addColumn<int>("limitPort");

    // When endPort is above firstPort, endPort is the limit: 33686..33696 gives 33696 and
    // 34000..34001 gives 34001. When firstPort is at or above endPort, the limit is firstPort +
    // 10: 34000 gives 34010 and 40000 gives 40010.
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

void TestServiceSettings::cellsPerOrigin_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QString>("warning");
    // 64 by default; 0 is accepted without a warning. A negative value or a string keeps 64 and
    // adds one warning naming the problem.
    QTest::newRow("default") << QByteArray("{}") << 64 << QString();
    QTest::newRow("set") << QByteArray(R"({"MaxCellsPlayingPerOrigin":8})") << 8 << QString();
    QTest::newRow("no bound") << QByteArray(R"({"MaxCellsPlayingPerOrigin":0})") << 0 << QString();
    QTest::newRow("negative keeps the default")
        << QByteArray(R"({"MaxCellsPlayingPerOrigin":-1})") << 64 << QStringLiteral("negative");
    QTest::newRow("text keeps the default")
        << QByteArray(R"({"MaxCellsPlayingPerOrigin":"8"})") << 64 << QStringLiteral("a string");
}

void TestServiceSettings::cellsPerOrigin()
{
    QFETCH(QByteArray, json);
    QFETCH(int, cells);
    QFETCH(QString, warning);
    ServiceSettings settings;
    const QStringList lines = settings.apply(json);
    QCOMPARE(settings.maxCellsPlayingPerOrigin, cells);
    // A warning is expected only where the row names one, and at most one.
    QCOMPARE(lines.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(lines.first().contains(warning), qPrintable(lines.first()));
}

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "tst_servicesettings.moc"
