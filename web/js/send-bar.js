// SPDX-License-Identifier: Apache-2.0

// The send bar of Compose and of each reply: where to, the button, and how
// the last send went; Ctrl+Enter (⌘+Enter) sends from anywhere in its scope.

/**
 * The send bar's status after the node answered a send.
 * @param {import('./api.js').SendResult} result
 * @returns {{text: string, ok: boolean}}
 */
export function sendOutcome(result) {
  if (result.ok) {
    return { text: `✓ ${result.transport?.status} accepted · frame ${result.frame?.id}`, ok: true };
  }
  return { text: '✗ ' + (result.error || 'not delivered'), ok: false };
}

// Whether a key press asks to send: Ctrl+Enter, or ⌘+Enter on a Mac.
function isSendKey(event) {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
}

/**
 * The send bar of Compose and of a reply: where to, the button, and how
 * the last send went.
 */
export class SendBar {
  /**
   * @param {HTMLInputElement} targetBox
   * @param {HTMLButtonElement} button
   * @param {HTMLElement} status
   */
  constructor(targetBox, button, status) {
    this.targetBox = targetBox;
    this.button = button;
    this.status = status;
  }

  /**
   * Calls `handler` on the button, and on Ctrl+Enter (⌘+Enter) anywhere in
   * `scope` while the button is enabled.
   * @param {() => void} handler
   * @param {HTMLElement} scope
   */
  bindSend(handler, scope) {
    this.button.addEventListener('click', handler);
    scope.addEventListener('keydown', (event) => {
      if (!isSendKey(event)) return;
      event.preventDefault();
      if (!this.button.disabled) handler();
    });
  }

  /** @returns {string} the target as typed, trimmed */
  target() {
    return this.targetBox.value.trim();
  }

  /** @param {string} address */
  setTarget(address) {
    this.targetBox.value = address;
  }

  /**
   * @param {string} text
   * @param {import('./format.js').Tone} [tone]
   */
  showStatus(text, tone = '') {
    this.status.textContent = text;
    this.status.className = 'send-status' + (tone ? ' ' + tone : '');
  }

  /** @param {boolean} sending */
  setSending(sending) {
    this.button.disabled = sending;
  }
}
