// The model catalog on its own: the selection each catalog answer leaves, the model the Codex
// configuration names, and the gateway's own list against devgateway on 127.0.0.1.
#include <QSignalSpy>
#include <QTest>

#include "workflow_bench.h"

using namespace corvane::launcher;
using namespace corvane::launcher::test;

namespace {

// "id:route,route" per model; no colon, no routes.
ModelCatalogResponse catalogOf(const QStringList& specs) {
  ModelCatalogResponse catalog;
  for (const QString& spec : specs) {
    ModelItem item;
    item.id = spec.section(QLatin1Char(':'), 0, 0);
    // A spec without a colon leaves routes unset, which is a different state from an empty list:
    // "gpt-5.5" yields an id alone, while "gpt-5.5:a,b" yields the id gpt-5.5 with routes a and b.
    if (spec.contains(QLatin1Char(':'))) {
      std::vector<ModelRoute> routes;
      // Everything after the first colon is split, and split keeps empty parts, so a spec such as
      // "m:" would produce one route with an empty id rather than an empty list.
      for (const QString& id : spec.section(QLatin1Char(':'), 1).split(QLatin1Char(','))) {
        ModelRoute route;
        route.id = id;
        routes.push_back(route);
      }
      item.routes = std::move(routes);
    }
    catalog.items.push_back(std::move(item));
  }
  return catalog;
}

}  // namespace

class ModelSelectionTest : public QObject {
  Q_OBJECT

 private slots:
  void selectionFollowsEachAnswer_data() {
    QTest::addColumn<QString>("model");  // the selection before the answer
    QTest::addColumn<QString>("route");
    QTest::addColumn<QStringList>("catalog");
    QTest::addColumn<QString>("expectedModel");
    QTest::addColumn<QString>("expectedRoute");
    // The better-ranked model is listed first and has a route of its own, and the kept route b is
    // second in its list. Taking the first entry at either level would therefore fail this row.
    QTest::newRow("a choice still offered stays beside a better-ranked model")
        << "gpt-5.5"
        << "b" << QStringList{"gpt-5.6-sol:s", "gpt-5.5:a,b"} << "gpt-5.5"
        << "b";
    // gpt-5.6-luna comes first in the catalog but gpt-5.6-terra is expected, so the replacement
    // follows the ranking of models and not their order in the answer. The route then comes from
    // the new model's list: t1, neither the old x nor l1.
    QTest::newRow("a choice withdrawn gives way to the preferred model and its first route")
        << "gpt-5.4"
        << "x" << QStringList{"gpt-5.6-luna:l1,l2", "gpt-5.6-terra:t1,t2"} << "gpt-5.6-terra"
        << "t1";
    QTest::newRow("a kept model whose route is withdrawn takes its first route")
        << "gpt-5.5"
        << "old" << QStringList{"gpt-5.5:n1,n2"} << "gpt-5.5"
        << "n1";
    QTest::newRow("a model without routes has no route")
        << "gpt-5.5"
        << "r" << QStringList{"gpt-5.5"} << "gpt-5.5"
        << "";
    // The image model's route i must not be attached to the kept gpt-5.5, so the route ends up
    // empty although the catalog does contain one.
    QTest::newRow("without a text model the choice stays, without a route")
        << "gpt-5.5"
        << "r" << QStringList{"gpt-image-1:i"} << "gpt-5.5"
        << "";
  }

  void selectionFollowsEachAnswer() {
    QFETCH(QString, model);
    QFETCH(QString, route);
    QFETCH(QStringList, catalog);
    QFETCH(QString, expectedModel);
    QFETCH(QString, expectedRoute);
    WorkflowBench bench;
    bench.catalog.setSelectedModel(model);
    bench.catalog.setSelectedRouteID(route);
    // The spy is attached after the earlier selection is in place, so the count covers only what
    // applyCatalog emits: one signal for one answer.
    QSignalSpy models(&bench.catalog, &ModelCatalog::modelsChanged);
    bench.catalog.applyCatalog(catalogOf(catalog));
    QCOMPARE(models.count(), 1);
    // Models that cannot be selected still stay in the list: the gpt-image-1 row expects one entry
    // here while the selection remains gpt-5.5.
    QCOMPARE(bench.catalog.models().size(), static_cast<std::size_t>(catalog.size()));
    QCOMPARE(bench.catalog.selectedModel(), expectedModel);
    QCOMPARE(bench.catalog.selectedRouteID(), expectedRoute);
  }

  void modelForConfiguration_data() {
    QTest::addColumn<QStringList>("catalog");
    QTest::addColumn<QString>("selected");
    // The trusted ids are the text models in catalog order; gpt-image-1 and codex-auto-review are
    // dropped in the rows below.
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QString>("configured");
    QTest::newRow("the choice when the catalog offers it")
        << QStringList{"gpt-5.5", "gpt-5.6-sol"} << "gpt-5.5"
        << QStringList{"gpt-5.5", "gpt-5.6-sol"} << "gpt-5.5";
    QTest::newRow("else the preferred text model")
        << QStringList{"gpt-image-1", "gpt-5.4", "gpt-5.6-luna"} << "gpt-5.5"
        << QStringList{"gpt-5.4", "gpt-5.6-luna"} << "gpt-5.6-luna";
    QTest::newRow("no text model: the choice when it is one")
        << QStringList{"gpt-image-1"} << "gpt-5.5" << QStringList{} << "gpt-5.5";
    // codex-auto-review is both offered and selected, yet it does not count as a text model. The
    // default is returned even though this catalog does not list it.
    QTest::newRow("no text model and no text choice: the default")
        << QStringList{"codex-auto-review"} << "codex-auto-review" << QStringList{}
        << "gpt-5.6-sol";
  }

  void modelForConfiguration() {
    QFETCH(QStringList, catalog);
    QFETCH(QString, selected);
    QFETCH(QStringList, trusted);
    QFETCH(QString, configured);
    WorkflowBench bench;
    bench.catalog.setModels(catalogOf(catalog).items);
    // The choice is written after the models, so the row's value is the one in force when the
    // configured model is resolved, even where the catalog does not offer it.
    bench.catalog.setSelectedModel(selected);
    QCOMPARE(bench.catalog.trustedModelIDs(), trusted);
    QCOMPARE(bench.catalog.resolvedModelForConfig(), configured);
  }

  // The gateway's list replaces the catalog as the source of trusted models; a failed list leaves
  // the catalog in charge and says so.
  void gatewayListOverridesCatalog_data() {
    QTest::addColumn<int>("fault");  // HTTP status of a fault on /models; 0: none
    QTest::newRow("listed") << 0;
    QTest::newRow("list refused") << 500;
  }

  void gatewayListOverridesCatalog() {
    QFETCH(int, fault);
    WorkflowBench bench;
    QVERIFY2(bench.gateway.isRunning(), qPrintable(bench.gateway.failure()));
    if (fault != 0) {
      // The fault has to be registered before the fetch below, or the request could be answered
      // with the normal list.
      bench.gateway.addFault(
          {{QStringLiteral("path"), QStringLiteral("/models")}, {QStringLiteral("status"), fault}});
    }
    // This id marks the source of the answer: it appears in trustedModelIDs() only when the
    // catalog, not the gateway's list, supplied it.
    const QString catalogOnly = QStringLiteral("gpt-catalog-only");
    bench.catalog.setModels(catalogOf({catalogOnly}).items);
    bool done = false;
    bench.catalog.fetchGatewayModels(QStringLiteral("sk-any"), [&done] { done = true; });
    // The callback is expected on failure as well as on success, so both rows wait here. The wait
    // keeps the event loop running, which the reply needs in order to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    const QStringList trusted = bench.catalog.trustedModelIDs();
    if (fault != 0) {
      QVERIFY(bench.catalog.gatewayModels().isEmpty());
      QCOMPARE(trusted, QStringList{catalogOnly});
      QCOMPARE(bench.status.text(),
               QStringLiteral("线路模型列表获取失败（HTTP %1），改用账户面板目录").arg(fault));
      return;
    }
    QVERIFY(!bench.catalog.gatewayModels().isEmpty());
    QVERIFY(!trusted.isEmpty());
    QVERIFY(!trusted.contains(catalogOnly));
    // Trusted ids must be a subset of the gateway's list, not equal to it, while the status text
    // below counts the whole list.
    for (const QString& id : trusted)
      QVERIFY(bench.catalog.gatewayModels().contains(id));
    QCOMPARE(
        bench.status.text(),
        QStringLiteral("线路提供 %1 个模型，正在配置…").arg(bench.catalog.gatewayModels().size()));
  }
};

// Networking and the timed wait need an application object with an event loop, but no window
// system, so the test also runs without a display.
QTEST_GUILESS_MAIN(ModelSelectionTest)
#include "model_selection_test.moc"
