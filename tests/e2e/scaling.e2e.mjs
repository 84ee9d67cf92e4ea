// The assistant's page at the display scalings customers' laptops run
// (100 %, 150 %, 200 %), in the three languages, in Chromium through the
// browser host against the real program: the styles choose the 2x images
// where the screen is dense, every image loads at the size it is shown in
// device pixels, and nothing sticks out, is cut or overlaps. Pictures of each.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { out, ownAssistant, waitInPage } from "./harness.mjs";

const configFile = join(out, "scaling-config.xml");
writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_tr="安全控件（繁）" name_en="Security control (test)" type="plugin" flag="safe"/>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
</checkitems>`);
const { open: openAssistant, close: closeAssistant } = ownAssistant("scaling", configFile, 2);
after(closeAssistant);

// What a screen at `scale` shows of the page: the images the styles chose and
// whether they loaded at their size, and every part that sticks out of the
// window, is cut inside its box, or overlaps its neighbour.
async function layoutAt(page, scale) {
  return page.evaluate(async (scale) => {
    const images = [];
    for (const node of document.querySelectorAll(".status_icon, .chrome_icon")) {
      if (!node.offsetWidth) continue;
      const url = /url\("?([^")]+)"?\)/.exec(getComputedStyle(node).backgroundImage)?.[1] ?? "";
      const picture = new Image();
      const loaded = await new Promise((resolve) => {
        picture.onload = () => resolve(true);
        picture.onerror = () => resolve(false);
        picture.src = url;
      });
      images.push({ id: node.id, file: url.split("/").pop(), loaded, natural: picture.naturalWidth,
        shown: node.getBoundingClientRect().width });
    }
    const body = document.body.getBoundingClientRect();
    const problems = [];
    const visible = (node) => node.offsetWidth > 0 && node.offsetHeight > 0;
    const parts = [...document.querySelectorAll(".title_text, .chrome li, .tabs li, button, .name, .state, .machine, " +
      ".status_line, .result_line, caption")].filter(visible);
    for (const node of parts) {
      const box = node.getBoundingClientRect();
      const name = node.id || node.className || node.tagName;
      if (box.left < body.left - 0.5 || box.right > body.right + 0.5 || box.top < body.top - 0.5 ||
          box.bottom > body.bottom + 0.5)
        problems.push(`${name} sticks out of the window`);
      if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX !== "visible")
        problems.push(`${name} is cut: ${node.scrollWidth} > ${node.clientWidth}`);
    }
    // Neighbours in one strip never overlap: the tabs, the window buttons, the actions.
    for (const strip of [".tabs li", ".chrome li", ".summary .actions button"]) {
      const boxes = [...document.querySelectorAll(strip)].filter(visible).map((n) => [n.id, n.getBoundingClientRect()]);
      for (let i = 1; i < boxes.length; i++)
        if (boxes[i][1].left < boxes[i - 1][1].right - 0.5 && boxes[i][1].top < boxes[i - 1][1].bottom - 0.5)
          problems.push(`${boxes[i - 1][0]} and ${boxes[i][0]} overlap`);
    }
    return { ratio: window.devicePixelRatio, scale, images, problems };
  }, scale);
}

test("the page at 100 %, 150 % and 200 % display scaling: sharp images, nothing cut or overlapping", async () => {
  const pictures = join(out, "scaling");
  mkdirSync(pictures, { recursive: true });
  for (const [locale, code] of [["zh_CN.UTF-8", "cn"], ["zh_TW.UTF-8", "tr"], ["en_US.UTF-8", "en"]]) {
    const { page } = await openAssistant({ locale });
    // The browser's own scaling, and the page loaded again at it (emulated
    // density changes in place do not make this Chromium match the styles again).
    const screen = await page.context().newCDPSession(page);
    for (const scale of [1, 1.5, 2]) {
      if (scale !== 1) {
        await screen.send("Emulation.setDeviceMetricsOverride",
          { width: 802, height: 582, deviceScaleFactor: scale, mobile: false });
        await page.reload();
      }
      await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 2 &&
        document.getElementById("check_result").textContent !== "", undefined, { timeout: 60000 });
      const seen = await layoutAt(page, scale);
      assert.equal(seen.ratio, scale);
      assert.ok(seen.images.length >= 13, `${code} ${scale}: ${JSON.stringify(seen.images)}`);
      for (const image of seen.images) {
        const wanted = scale >= 1.25 ? /-2x\.png$/ : /^[a-z]+\.png$/;
        assert.match(image.file, wanted, `${code} ${scale}: ${image.id}`);
        assert.ok(image.loaded, `${code} ${scale}: ${image.file} loads`);
        // A picture of as many device pixels as it is shown in.
        assert.equal(image.natural, image.shown * (scale >= 1.25 ? 2 : 1), `${code} ${scale}: ${image.file}`);
      }
      assert.deepEqual(seen.problems, [], `${code} at ${scale}`);
      await page.screenshot({ path: join(pictures, `page-${code}-${Math.round(scale * 100)}.png`) });
    }
    await closeAssistant();
  }
});
