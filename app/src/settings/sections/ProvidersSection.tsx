import { Field, Hint, TextSetting, saveSetting, useSetting } from '../controls';

export default function ProvidersSection() {
  const version = useSetting('agentOsprineApiVersion');
  return (
    <>
      <p className="settings-intro">
        Where the coding agents connect. These are handed to an agent when it starts; leave one
        blank to fall back to that agent&apos;s own configuration.
      </p>
      <Field
        label="Osprine API Version"
        hint={
          <>
            Questions go to <code>…/api/{version || '…'}/ask</code>. Choose unversioned only for a
            service older than <code>/api/v1</code>.
          </>
        }
      >
        {(id) => (
          <select
            id={id}
            className="settings-input"
            value={version === '' ? '' : 'v1'}
            onChange={(e) => saveSetting({ agentOsprineApiVersion: e.target.value })}
          >
            <option value="v1">v1 (current)</option>
            <option value="">unversioned (legacy)</option>
          </select>
        )}
      </Field>
      <TextSetting
        setting="agentOsprineKey"
        label="Osprine API Key"
        elementId="setting-osprine-key"
        password
        placeholder="osp_…"
        hint="Made on your Osprine account page, under API keys."
      />
      <details className="settings-details">
        <summary>Other Osprine credentials</summary>
        <TextSetting
          setting="agentOsprineToken"
          label="Access Token"
          password
          placeholder="Bearer token (alternative to an API key)"
        />
        <TextSetting
          setting="agentOsprineCookie"
          label="Session Cookie"
          password
          placeholder="_oauth2_proxy=… (proxy-fronted instance only)"
        />
      </details>
      <details className="settings-details">
        <summary>Reach Osprine over the OpenAI wire instead</summary>
        <TextSetting
          setting="agentOsprineOpenaiUrl"
          label="OpenAI-compatible URL"
          placeholder="http://127.0.0.1:8000 (empty = Osprine's own API)"
          hint={
            <>
              Set, the Osprine leg talks <code>/v1/chat/completions</code> instead of its own ask
              address. That is strictly less capable: no trace steps, no judge verdict and no
              server-side conversation (the history is replayed from this machine and capped), and a
              token count replaces the cost ledger.
            </>
          }
        />
        <TextSetting
          setting="agentOsprineOpenaiModel"
          label="Model"
          placeholder="osprine-v4  (empty sends no model field)"
        />
      </details>
      <TextSetting
        setting="agentInferenceUrl"
        label="Inference URL"
        placeholder="http://127.0.0.1:11434"
        hint="Osprine uses a local inference server as a zero-cost context engine. Optional — without it the agent still works, it just keeps a plainer transcript."
      />
      <TextSetting
        setting="agentAnthropicKey"
        label="Anthropic API Key"
        elementId="setting-anthropic-key"
        password
        placeholder="sk-ant-…"
      />
      <Hint>
        Only for the Claude (API key) provider, billed per token. The Claude Code provider needs no
        key.
      </Hint>
    </>
  );
}
