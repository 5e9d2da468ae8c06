import { legalSettings } from "./settings";

export interface TermsSection {
  heading: string;
  paragraphs?: string[];
  bullets?: string[];
  after?: string[];
}

export interface Terms {
  appName: string;
  lastUpdated: string;
  intro: string;
  sections: TermsSection[];
}

export type TermsApp = "qc";

// What differs from one of the maker's applications to another.
interface AppTerms {
  appName: string;
  yourWork: string;
  check: TermsSection;
  losses: string;
  sendsIntro: string;
  sendsBullets: string[];
  otherSoftware: TermsSection;
}

const publisher = "Tarnwell LLC";

const appTerms: Record<TermsApp, AppTerms> = {
  qc: {
    appName: "Moravel QC",
    yourWork: "Your films, and the reports the app makes about them, are yours. We claim no rights in them.",
    check: {
      heading: "A check, not a guarantee",
      paragraphs: [
        "Moravel QC reports what its checks find. It can miss problems, and it can flag things that are fine. A clean report is not a promise that a file will pass the quality control of a festival, a distributor or a broadcaster, which use checks of their own. Watch and listen to your film before you deliver it.",
      ],
    },
    losses: "lost or damaged files, missed deadlines, and rejected or failed deliveries",
    sendsIntro:
      "Moravel QC works on your computer. It needs no account, sends no analytics, and never uploads your films or reports. It sends only what follows:",
    sendsBullets: [
      `The update check. Once a day, and when you choose Help › Check for Updates…, the app asks our release server (${legalSettings.releaseServerHost}) whether a newer version exists. You can turn the daily check off by clearing “Check for updates automatically”. Nothing is downloaded until you choose to install an update.`,
    ],
    otherSoftware: {
      heading: "Other software",
      paragraphs: [
        "Moravel QC can use FFmpeg when you have installed it separately. FFmpeg, and any other software you install, is not ours: it comes under its own licence, and we are not responsible for it.",
      ],
    },
  },
};

export function buildTerms(app: TermsApp): Terms {
  const t = appTerms[app];
  return {
    appName: t.appName,
    lastUpdated: "December 9, 2026",
    intro: `These terms cover ${t.appName}, an app published by ${publisher} (“we”). By installing or using the app you agree to them; if you do not agree, do not use it. You can read them at any time in Help › Legal….`,
    sections: [
      {
        heading: "License",
        paragraphs: [
          `You may install and use ${t.appName} on computers you own or control, for your own work, commercial or not. You may not sell, rent or sublicense the app, distribute modified copies of it, or remove its notices. This is a licence to use the app, not a sale of it.`,
          "You may stop using the app at any time. If you break these terms, your licence ends.",
        ],
      },
      { heading: "Your work", paragraphs: [t.yourWork] },
      t.check,
      {
        heading: "No warranty",
        paragraphs: [
          "The app is provided “as is” and “as available”, without any warranty, express or implied, including warranties of merchantability, fitness for a particular purpose, accuracy and non-infringement. You use it at your own risk.",
        ],
      },
      {
        heading: "No liability",
        paragraphs: [
          `To the fullest extent the law allows, ${publisher} and the app’s makers are not liable for any damages arising from the app or its use, including ${t.losses}, and lost profits.`,
          "Where the law allows only a limit on liability, our liability is limited to what you paid for the app, which is nothing if you got it free.",
          "If any part of these terms cannot be enforced, the rest stays in force.",
        ],
      },
      {
        heading: "Updates and changes",
        paragraphs: [
          "We may change the app or stop offering it at any time. Each version comes with its own terms, which you accept by using that version.",
        ],
      },
      {
        heading: "Open-source software",
        paragraphs: [
          `${t.appName} includes open-source software, each part under its own licence; the list and the licence texts are in Help › Legal…. Nothing in these terms limits the rights those licences give you.`,
        ],
      },
      {
        heading: "What the app sends",
        paragraphs: [t.sendsIntro],
        bullets: t.sendsBullets,
        after: ["As with any internet request, the server that receives one can see your IP address."],
      },
      t.otherSoftware,
      { heading: "Contact", paragraphs: [`Questions about these terms: ${legalSettings.contactAddress}.`] },
    ],
  };
}
